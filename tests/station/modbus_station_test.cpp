// The whole station against a real Modbus RTU slave (libmodbus) on the
// virtual RS-485 bus: the four-block cycle, exceptions, silence, damaged and
// late answers, stray bytes, and the wind the reports carry from it or, when
// it has none, from the analog anemometer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus_rtu/rtu_serial_io.h"
#include "devices/modbus_slave.h"
#include "rte_wx.h"
#include "devices/station_devices.h"
#include "support/cases.h"
#include "support/decode_aprs.h"
#include "support/long_runs.h"
#include "support/wind_reference.h"
#include "vm/runner.h"

namespace {

using ::PrintTo;

constexpr vm::cycles_t FIRST_CYCLE_DONE = vm::ms(5000);
constexpr vm::cycles_t FIRST_HOST_REPORT = vm::ms(121000);

class ModbusStation : public ::testing::Test {
 protected:
  void SetUp() override { vm::power_on(); }
  std::vector<std::string> host_weather() const { return host_weather_reports(devices.host()); }
  static std::vector<uint8_t> request(uint16_t first, uint8_t count) {
    std::vector<uint8_t> r{0x01, 0x03, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first), 0x00, count};
    const uint16_t crc = rtu_crc_buffer(r.data(), 6);
    r.push_back(static_cast<uint8_t>(crc));
    r.push_back(static_cast<uint8_t>(crc >> 8));
    return r;
  }
  vm::Station& station = vm::Station::get();
  sim::StationDevices devices;
  sim::ModbusSlave slave{devices.sensor_bus()};
};

TEST_F(ModbusStation, FourBlocksInOrderThenStopUntilTheNextStart) {
  slave.set_register(0, 215);
  slave.set_wind(7.0, 250.0);
  station.run_until(FIRST_CYCLE_DONE);
  const std::vector<std::vector<uint8_t>> expected{request(0, 5), request(1, 1), request(2, 1), request(3, 1)};
  EXPECT_EQ(slave.requests(), expected);
  EXPECT_EQ(slave.answers().size(), 4u);
  EXPECT_EQ(rtu_pool, RTU_POOL_STOP);
  EXPECT_EQ(rte_wx_rtu_pool_queue.it, 0);
  EXPECT_EQ(rte_wx_modbus_rtu_f1.number_of_registers, 5);
  EXPECT_EQ(rte_wx_modbus_rtu_f1.registers_values[0], 215);
  EXPECT_EQ(rte_wx_modbus_rtu_f1.registers_values[3], 7);
  EXPECT_EQ(rte_wx_modbus_rtu_f1.registers_values[4], 250);
  EXPECT_EQ(rte_wx_modbus_rtu_f4.registers_values[0], 7);
  for (size_t k = 0; k < RTU_POOL_QUEUE_LENGHT; ++k) {
    EXPECT_GT(rte_wx_rtu_pool_queue.last_call_to_function[k], 0u) << k;
  }
  EXPECT_EQ(devices.sensor_bus().device_bytes_lost(), 0u);
  // The next cycle starts with the next sensor period, 65.5 s after start-up.
  station.run_until(vm::ms(65000));
  EXPECT_EQ(slave.requests().size(), 4u);
  station.run_until(vm::ms(70000));
  EXPECT_EQ(slave.requests().size(), 8u);
}

TEST_F(ModbusStation, ExceptionIsRecordedAndLeavesTheBlock) {
  slave.fail(sim::ModbusFailure::Exception, 0x04);
  station.run_until(FIRST_CYCLE_DONE);
  ASSERT_EQ(slave.answers().size(), 4u);
  EXPECT_EQ(slave.answers()[0].size(), 5u) << "libmodbus's exception frame";
  EXPECT_EQ(rte_wx_last_modbus_exception, RTU_EXCEPTION_SLAVE_FAIL);
  EXPECT_GT(rte_wx_last_modbus_exception_timestamp, 0u);
  EXPECT_EQ(rte_wx_rtu_pool_queue.last_call_to_function[3], 0u);
  uint16_t v = 0;
  EXPECT_EQ(rtu_get_wind_speed(&v), MODBUS_RET_NOT_AVALIABLE);
  EXPECT_EQ(rtu_pool, RTU_POOL_STOP);
}

// No answer: each entry gives up about 400 ms after its request, and the
// next one goes out once the line has been quiet 400 ms more (an answer
// that comes late belongs to no request).
TEST_F(ModbusStation, SilentSlaveTimesOutEachEntry) {
  slave.fail(sim::ModbusFailure::Silent);
  std::vector<uint32_t> errors;
  for (vm::cycles_t t = vm::ms(10); t < vm::ms(6000); t += vm::ms(10)) {
    station.run_until(t);
    if (errors.empty() || errors.back() != rte_wx_last_modbus_rx_error_timestamp) {
      errors.push_back(rte_wx_last_modbus_rx_error_timestamp);
    }
  }
  EXPECT_EQ(slave.requests().size(), 4u);
  ASSERT_EQ(errors.size(), 5u);  // the start value, then one a request
  for (size_t i = 2; i < errors.size(); ++i) {
    EXPECT_GE(errors[i] - errors[i - 1], 400u + RTU_QUIET_LINE_MS);
    EXPECT_LE(errors[i] - errors[i - 1], 450u + RTU_QUIET_LINE_MS);
  }
  EXPECT_EQ(rte_wx_rtu_pool_queue.last_call_to_function[0], 0u);
  EXPECT_EQ(rtu_pool, RTU_POOL_STOP);
}

struct DamageCase {
  const char* name;
  sim::ModbusFailure failure;
  vm::cycles_t delay;  // of a slow answer
  bool decoded;
};

class ModbusStationDamage : public ModbusStation, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ModbusStationDamage, AnswerIsTakenOnlyWhenItsCrcEndsIt) {
  const DamageCase& c = GetParam();
  slave.set_wind(9.0, 0.0);
  slave.fail(c.failure);
  slave.slow_answer = c.delay;
  // Each failed exchange waits for a quiet line before the next.
  station.run_until(FIRST_CYCLE_DONE + (c.decoded ? 0 : vm::ms(4000)));
  EXPECT_EQ(slave.requests().size(), 4u);
  EXPECT_EQ(rte_wx_modbus_rtu_f4.registers_values[0], c.decoded ? 9 : 0);
  EXPECT_EQ(rte_wx_rtu_pool_queue.last_call_to_function[3] != 0, c.decoded);
  EXPECT_EQ(rte_wx_last_modbus_rx_error_timestamp != 0, !c.decoded);
  EXPECT_EQ(rtu_pool, RTU_POOL_STOP);
}

INSTANTIATE_TEST_SUITE_P(Answers, ModbusStationDamage,
                         ::testing::Values(DamageCase{"stray_byte_first", sim::ModbusFailure::StrayByte, 0, true},
                                           DamageCase{"corrupted_crc", sim::ModbusFailure::CorruptCrc, 0, false},
                                           DamageCase{"slow_within_timeout", sim::ModbusFailure::Slow, vm::ms(300), true},
                                           DamageCase{"too_slow", sim::ModbusFailure::Slow, vm::ms(600), false},
                                           // Past the time-out but before the next request could have
                                           // had its answer: taken for none (it was taken for the next
                                           // block's).
                                           DamageCase{"late", sim::ModbusFailure::Slow, vm::ms(450), false}),
                         case_name);

// Runs through several scheduler minutes, to the weather reports.
class ModbusStationReports : public ModbusStation {};
LONG_RUNS(ModbusStationReports);

// With the reference register map speed and direction both come from
// register 3: 7 m/s, and 7 degrees.
TEST_F(ModbusStationReports, WeatherReportCarriesTheModbusWind) {
  slave.set_wind(7.0, 250.0);
  devices.anemometer().set_wind(3.0, 90.0);  // not used while the slave delivers
  station.run_until(FIRST_HOST_REPORT);
  const std::vector<std::string> reports = host_weather();
  ASSERT_EQ(reports.size(), 1u);
  const WindFields w = wind_fields(reports[0]);
  EXPECT_EQ(w.direction, wind_vector_mean({7}));
  EXPECT_EQ(w.speed_mph, wind_mph(70));
  EXPECT_EQ(w.gust_mph, wind_mph(70));
  const std::string out = decode_aprs(reports);
  EXPECT_FALSE(decode_aprs_complains(out)) << out;
  const std::string expected = "direction " + std::to_string(w.direction) + ", gust " + std::to_string(w.gust_mph);
  EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  EXPECT_EQ(rte_wx_wind_qf, AN_WIND_QF_FULL);
}

// A slave that never answers: the reports carry the analog anemometer's wind
// with the analog QF, not a fresh-looking zero.
TEST_F(ModbusStationReports, SilentSlaveFallsBackToTheAnalogAnemometer) {
  slave.fail(sim::ModbusFailure::Silent);
  devices.anemometer().set_wind(5.0, 270.0);
  station.run_until(FIRST_HOST_REPORT);
  const std::vector<std::string> reports = host_weather();
  ASSERT_EQ(reports.size(), 1u);
  const WindFields w = wind_fields(reports[0]);
  EXPECT_EQ(w.direction, wind_vector_mean({wind_vane_reading(270.0)}));
  EXPECT_EQ(w.speed_mph, wind_mph(50));
  EXPECT_EQ(rte_wx_wind_qf, AN_WIND_QF_FULL);
  EXPECT_GT(slave.requests().size(), 4u);
}

// Good reads, then silence: while the last read is within the age the
// sensor's wind counts; past it the working anemometer's wind is reported,
// not the sensor's last value (which was still on air 13 minutes on).
TEST_F(ModbusStationReports, AStaleSlaveGivesWayToTheAnemometer) {
  slave.set_wind(7.0, 0.0);
  devices.anemometer().set_wind(3.0, 90.0);
  station.run_until(FIRST_CYCLE_DONE);
  const uint32_t last_good = rte_wx_rtu_pool_queue.last_call_to_function[3];
  ASSERT_GT(last_good, 0u);
  slave.fail(sim::ModbusFailure::Silent);
  uint16_t v = 0;
  station.run_until(vm::ms(last_good + RTU_MAXIMUM_VALUE_AGE - 1000));
  EXPECT_EQ(rtu_get_wind_speed(&v), MODBUS_RET_OK);
  EXPECT_EQ(rte_wx_wind_qf, AN_WIND_QF_FULL);
  EXPECT_EQ(rte_wx_average_windspeed, 70);
  station.run_until(vm::ms(13 * 60000));
  EXPECT_EQ(rtu_get_wind_speed(&v), MODBUS_RET_DEGRADED);
  EXPECT_EQ(rte_wx_rtu_pool_queue.last_call_to_function[3], last_good);
  const std::vector<std::string> reports = host_weather();
  ASSERT_EQ(reports.size(), 6u);
  const WindFields w = wind_fields(reports.back());
  EXPECT_EQ(w.speed_mph, wind_mph(30)) << reports.back();
  EXPECT_EQ(w.gust_mph, wind_mph(30)) << reports.back();
  EXPECT_EQ(w.direction, wind_vector_mean({wind_vane_reading(90.0)})) << reports.back();
}

}  // namespace
