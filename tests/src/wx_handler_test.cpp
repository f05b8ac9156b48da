// Measurement collection against the sensor models: the store's valid
// values, what it refuses and when a value goes missing, the DS18B20 slew
// limit, the pressure ring, the DHT22 steps, the exchanges that wait for a
// quiet channel; and the sensor power supervision.
#include "wx_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "board_pins.h"
#include "drivers/_dht22.h"
#include "drivers/bme280.h"
#include "drivers/dallas.h"
#include "drivers/i2c.h"
#include "it_handlers.h"
#include "main.h"
#include "rte_wx.h"
#include "devices/station_devices.h"
#include "support/sensor_bench.h"
#include "vm/board.h"
#include "vm/nvic.h"
#include "support/cases.h"

namespace {

using ::PrintTo;

bool missing(float v) { return std::isnan(v); }

// The start-up's sensor steps, with the devices of the station attached
// (each test in a process of its own: the store as a fresh start has it).
class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_bench_bring_up();
    main_sensors_power_up();
    i2cConfigure();
    main_weather_drivers_init();
    it_handlers_set_priorities();
    main_bme280_start();
  }
  // The loop's passes until both exchanges have ended; the longest pass.
  vm::cycles_t finish() {
    vm::cycles_t longest = 0;
    const vm::cycles_t until = vm::now() + vm::ms(8000);
    while (vm::now() < until && (wx_dallas_step != WX_DALLAS_IDLE ||
                                 (dht22State != DHT22_STATE_DONE && dht22State != DHT22_STATE_TIMEOUT))) {
      const vm::cycles_t pass = vm::now();
      wx_pool_sensors();
      longest = std::max(longest, vm::now() - pass);
      vm::run_for(vm::us(200));
    }
    return longest;
  }
  void collect(double celsius, double hpa = 1013.25, double pct = 55.5) {
    devices.weather().set({celsius, hpa, pct});
    wx_get_all_measurements();
    finish();
  }
  sim::StationDevices devices;
};

TEST_F(Collection, FillsTheStoreFromEverySensorWithoutHoldingTheLoop) {
  devices.weather().set({20.2, 1013.25, 55.5});
  const vm::cycles_t start = vm::now();
  wx_get_all_measurements();
  const vm::cycles_t collection = vm::now() - start;
  std::printf("collection %.2f ms\n", vm::to_seconds(collection) * 1000.0);
  EXPECT_LT(collection, vm::ms(10)) << "the BME280 read-out only";
  EXPECT_EQ(rte_wx_bme280_qf, BME280_QF_FULL);
  EXPECT_NEAR(rte_wx_temperature_ms_valid, 20.2, 0.011);
  EXPECT_NEAR(rte_wx_pressure_valid, 1013.25, 0.05);
  EXPECT_EQ(rte_wx_humidity_valid, 55);
  // The conversion runs with the sampling interrupt on.
  bool sampling_while_converting = false;
  vm::cycles_t longest = 0;
  while (wx_dallas_step != WX_DALLAS_IDLE) {
    const vm::cycles_t pass = vm::now();
    wx_pool_sensors();
    longest = std::max(longest, vm::now() - pass);
    sampling_while_converting = sampling_while_converting ||
                                (wx_dallas_step == WX_DALLAS_CONVERTING && vm::is_enabled(TIM7_IRQn));
    vm::run_for(vm::us(500));
  }
  const vm::cycles_t measured = vm::now() - start;
  longest = std::max(longest, finish());
  std::printf("longest pass %.2f ms, DS18B20 measured after %.1f ms\n", vm::to_seconds(longest) * 1000.0,
              vm::to_seconds(measured) * 1000.0);
  EXPECT_TRUE(sampling_while_converting);
  EXPECT_LT(longest, vm::ms(10)) << "the longest exchange, the DS18B20 read-out";
  EXPECT_GE(measured, vm::ms(DALLAS_CONVERSION_MS));
  EXPECT_EQ(rte_wx_temperature_dallas_valid, 20.1875f);
  EXPECT_EQ(rte_wx_temperature_average_dallas_valid, 20.1875f);
  EXPECT_EQ(rte_wx_current_dallas_qf, DALLAS_QF_FULL);
  EXPECT_EQ(rte_wx_error_dallas_qf, DALLAS_QF_UNKNOWN);
  EXPECT_EQ(dht22State, DHT22_STATE_DONE);
  EXPECT_EQ(rte_wx_dht_valid.qf, DHT22_QF_FULL);
  EXPECT_EQ(rte_wx_dht_valid.humidity, 55);
  EXPECT_EQ(rte_wx_dht_valid.scaledTemperature, 202);
  EXPECT_EQ(rte_wx_humidity, 55);
  EXPECT_EQ(wx_exchanges_deferred, 0);
}

struct SlewCase {
  const char* name;
  std::vector<double> readings;  // NAN: the query fails
  std::vector<float> stored;     // rte_wx_temperature_dallas_valid after each
  dallas_qf_t error_qf;
};
class CollectionSlew : public Collection, public ::testing::WithParamInterface<SlewCase> {};
TEST_P(CollectionSlew, LimitsTheChangeFromTheLastAcceptedValue) {
  const SlewCase& c = GetParam();
  for (size_t i = 0; i < c.readings.size(); ++i) {
    if (std::isnan(c.readings[i])) {
      ASSERT_TRUE(devices.ds18b20().fail("absent"));
      collect(0.0);
      ASSERT_TRUE(devices.ds18b20().fail("ok"));
    } else {
      collect(c.readings[i]);
    }
    EXPECT_EQ(rte_wx_temperature_dallas_valid, c.stored[i]) << "collection " << i;
  }
  EXPECT_EQ(rte_wx_error_dallas_qf, c.error_qf);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionSlew,
    ::testing::Values(
        SlewCase{"FirstReadingIsNoJump", {20.0}, {20.0f}, DALLAS_QF_UNKNOWN},
        SlewCase{"ExactlyFourIsNoJump", {20.0, 24.0, 20.0}, {20.0f, 24.0f, 20.0f}, DALLAS_QF_UNKNOWN},
        SlewCase{"AJumpUpMovesFourFromTheLastValue", {20.0, 30.0, 30.0, 30.0}, {20.0f, 24.0f, 28.0f, 30.0f},
                 DALLAS_QF_DEGRADATED},
        SlewCase{"AJumpDownToo", {20.0, 5.0}, {20.0f, 16.0f}, DALLAS_QF_DEGRADATED},
        // No reading was ever accepted: the 0.0 of the store is no reference.
        SlewCase{"AfterAFailedFirstQueryNoJump", {NAN, 20.0}, {0.0f, 20.0f}, DALLAS_QF_NOT_AVALIABLE},
        // One failure keeps the value and its reference; after two the value
        // is gone and the next reading starts afresh.
        SlewCase{"AfterOneFailureTheJumpIsLimited", {20.0, NAN, 30.0}, {20.0f, 20.0f, 24.0f}, DALLAS_QF_DEGRADATED},
        SlewCase{"AfterTwoFailuresNoJump", {20.0, NAN, NAN, 30.0}, {20.0f, 20.0f, 20.0f, 30.0f},
                 DALLAS_QF_NOT_AVALIABLE}),
    case_name);

// What the DS18B20 can send that is no temperature, from power-on and after
// a good reading: refused before the slew limit and the mean, the value
// missing after the second in a row, and a fresh mean on recovery.
struct DallasRefusalCase {
  const char* name;
  const char* mode;  // a failure of the model, or "" for the scratchpad below
  uint16_t raw;      // the scratchpad's reading, 1/16 degC, CRC correct
};
class CollectionDallasRefusals : public Collection, public ::testing::WithParamInterface<DallasRefusalCase> {
 protected:
  void bad_reading() {
    const DallasRefusalCase& c = GetParam();
    if (c.mode[0] != '\0') {
      ASSERT_TRUE(devices.ds18b20().fail(c.mode));
    } else {
      sim::Ds18b20::Scripted s{{static_cast<uint8_t>(c.raw & 0xFF), static_cast<uint8_t>(c.raw >> 8), 0x4B, 0x46, 0x7F,
                                0xFF, 0x0C, 0x10, 0},
                               true};
      s.scratchpad[8] = dallas_calculate_crc8(s.scratchpad.data(), 8);
      devices.ds18b20().script(s);
    }
    collect(18.0);
  }
  void good_again() {
    ASSERT_TRUE(devices.ds18b20().fail("ok"));
    devices.ds18b20().script(std::nullopt);
  }
};
TEST_P(CollectionDallasRefusals, FromPowerOn) {
  bad_reading();
  EXPECT_TRUE(missing(rte_wx_temperature_average_dallas_valid)) << rte_wx_temperature_average_dallas_valid;
  EXPECT_EQ(rte_wx_current_dallas_qf, DALLAS_QF_NOT_AVALIABLE);
  EXPECT_EQ(rte_wx_error_dallas_qf, DALLAS_QF_NOT_AVALIABLE);
  good_again();
  collect(10.0);
  EXPECT_EQ(rte_wx_temperature_average_dallas_valid, 10.0f) << "the first reading, not a step from the refused one";
}
TEST_P(CollectionDallasRefusals, AfterAGoodReading) {
  collect(20.0);
  const uint32_t good = wx_last_good_temperature_time;
  bad_reading();
  EXPECT_EQ(rte_wx_temperature_average_dallas_valid, 20.0f) << "one bad reading: the field stays";
  EXPECT_EQ(rte_wx_temperature_dallas_valid, 20.0f);
  EXPECT_EQ(wx_last_good_temperature_time, good);
  bad_reading();
  EXPECT_TRUE(missing(rte_wx_temperature_average_dallas_valid)) << "two in a row: missing";
  good_again();
  collect(10.0);
  EXPECT_EQ(rte_wx_temperature_average_dallas_valid, 10.0f) << "a fresh mean, no jump from the old value";
  EXPECT_EQ(rte_wx_temperature_dallas_valid, 10.0f);
  collect(11.0);
  EXPECT_EQ(rte_wx_temperature_average_dallas_valid, 10.5f);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionDallasRefusals,
    ::testing::Values(DallasRefusalCase{"Absent", "absent", 0}, DallasRefusalCase{"StuckLow", "stuck-low", 0},
                      DallasRefusalCase{"Crc", "crc", 0}, DallasRefusalCase{"PowerOn85", "power-on-85", 0},
                      DallasRefusalCase{"Scratchpad85", "", 0x0550}, DallasRefusalCase{"Hot125", "", 0x07D0},
                      DallasRefusalCase{"ColdMinus55", "", 0xFC90}, DallasRefusalCase{"Extreme", "", 0x7FF0},
                      DallasRefusalCase{"ExtremeCold", "", 0x8000}),
    case_name);

TEST_F(Collection, A85ThatTheTemperatureClimbedToIsAReading) {
  for (const double t : {78.0, 82.0, 85.0}) {
    collect(t);
  }
  EXPECT_EQ(rte_wx_temperature_dallas_valid, 85.0f);
  EXPECT_EQ(rte_wx_current_dallas_qf, DALLAS_QF_DEGRADATED);
}

TEST_F(Collection, PressureRingMeansTheFilledSlots) {
  for (double p : {1000.05, 1001.05, 1002.05}) {
    collect(20.0, p);
  }
  // Three of the four slots are filled: 3003.15 / 3 = 1001.05. Counting the empty slot as zero
  // would give about 750.8.
  EXPECT_NEAR(rte_wx_pressure_valid, 1001.05, 0.05);
  collect(20.0, 1003.05);
  collect(20.0, 1010.05);  // overwrites the first slot
  EXPECT_EQ(rte_wx_pressure_it, 1);
  EXPECT_NEAR(rte_wx_pressure_valid, (1001.05 + 1002.05 + 1003.05 + 1010.05) / 4, 0.05);
}

TEST(PressureRing, NoPlausibleSlotKeepsThePreviousMean) {
  rte_wx_init();
  wx_pressure_store(1000.0f);
  EXPECT_EQ(rte_wx_pressure_valid, 1000.0f);
  // The first three pushes leave 1000 as the one plausible slot; the fourth overwrites it, and
  // with no slot left to average the old mean stays.
  for (int i = 0; i < 4; ++i) {
    wx_pressure_store(5.0f);
    EXPECT_EQ(rte_wx_pressure_valid, 1000.0f) << "push " << i;
  }
}

// Fog: a saturated humidity is degraded but plausible, and the pressure
// beside it as good as ever.
TEST_F(Collection, SaturatedHumidityIsStillAReading) {
  collect(20.0, 1000.05, 50.5);
  collect(25.0, 1000.05, 100.0);
  EXPECT_EQ(rte_wx_bme280_qf, BME280_QF_HUMIDITY_DEGRADED);
  EXPECT_EQ(rte_wx_humidity_valid, 100);
  EXPECT_NEAR(rte_wx_pressure_valid, 1000.05, 0.05);
  EXPECT_NEAR(rte_wx_temperature_ms_valid, 25.0, 0.011);
}

// Each BME280 failure, after a good reading: the values stay for one
// collection and go missing at the second.
struct Bme280FailureCase {
  const char* name;
  const char* mode;  // a failure of the model, or "" for the weather below
  double celsius, hpa;
  bme280_qf_t qf;
  bool pressure_missing, humidity_missing;
};
class CollectionBme280Failures : public Collection, public ::testing::WithParamInterface<Bme280FailureCase> {};
TEST_P(CollectionBme280Failures, KeepTheValuesOnceThenMissing) {
  const Bme280FailureCase& c = GetParam();
  collect(20.0, 1000.05);
  if (c.mode[0] != '\0') {
    ASSERT_TRUE(devices.bme280().fail(c.mode));
  }
  collect(c.celsius, c.hpa);
  EXPECT_EQ(rte_wx_bme280_qf, c.qf);
  EXPECT_NEAR(rte_wx_pressure_valid, 1000.05, 0.05);
  EXPECT_EQ(rte_wx_humidity_valid, 55);
  collect(c.celsius, c.hpa);
  EXPECT_EQ(missing(rte_wx_pressure_valid), c.pressure_missing) << rte_wx_pressure_valid;
  EXPECT_EQ(rte_wx_humidity_valid == 0, c.humidity_missing);
  EXPECT_FALSE(missing(rte_wx_temperature_average_dallas_valid)) << "the DS18B20 is read all the same";
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionBme280Failures,
    ::testing::Values(Bme280FailureCase{"NoAcknowledge", "nack", 20.0, 1000.05, BME280_QF_NOT_AVAILABLE, true, true},
                      Bme280FailureCase{"BusHeldLow", "bus-low", 20.0, 1000.05, BME280_QF_NOT_AVAILABLE, true, true},
                      Bme280FailureCase{"ZeroDivisor", "zero-divisor", 20.0, 1000.05, BME280_QF_PRESSURE_DEGRADED,
                                        true, false},
                      // Beyond the part's range: a temperature spoils all three.
                      Bme280FailureCase{"TooCold", "", -45.0, 1000.05, BME280_QF_GEN_DEGRADED, true, true},
                      Bme280FailureCase{"PressureTooHigh", "", 20.0, 1150.0, BME280_QF_PRESSURE_DEGRADED, true,
                                        false}),
    case_name);

// The humidity the weather button reports: the latest good one of either
// sensor, missing once both have failed twice.
TEST_F(Collection, TheButtonsHumidityIsTheLatestGoodOneOfEither) {
  collect(20.0, 1013.25, 40.5);
  ASSERT_EQ(rte_wx_humidity, 40);
  ASSERT_TRUE(devices.dht22().fail("bad-checksum"));
  collect(20.0, 1013.25, 60.5);
  EXPECT_EQ(rte_wx_dht_valid.qf, DHT22_QF_DEGRADATED);
  EXPECT_EQ(rte_wx_humidity, 60) << "the BME280's; a bad checksum sets nothing";
  ASSERT_TRUE(devices.bme280().fail("nack"));
  collect(20.0, 1013.25, 70.5);
  EXPECT_EQ(rte_wx_humidity, 60);
  collect(20.0, 1013.25, 70.5);
  EXPECT_EQ(rte_wx_humidity, 0) << "both failed twice: missing";
  ASSERT_TRUE(devices.dht22().fail("ok"));
  collect(20.0, 1013.25, 80.5);
  EXPECT_EQ(rte_wx_humidity, 80);
}

TEST_F(Collection, ATimedOutDht22IsMarkedAndReArmedByTheNextCollection) {
  ASSERT_TRUE(devices.dht22().fail("silent"));
  collect(20.0);
  EXPECT_EQ(dht22State, DHT22_STATE_TIMEOUT);
  wx_pool_sensors();
  EXPECT_EQ(rte_wx_dht_valid.qf, DHT22_QF_UNAVALIABLE);
  ASSERT_TRUE(devices.dht22().fail("ok"));
  wx_get_all_measurements();
  EXPECT_EQ(dht22State, DHT22_STATE_IDLE);
}

// The exchanges wait for a quiet channel: each condition alone holds them,
// the wait is counted, and at the bound they go anyway.
struct BusyCase {
  const char* name;
  bool sending, dcd, in_frame;
};
class ExchangeWaits : public Collection, public ::testing::WithParamInterface<BusyCase> {
 protected:
  void busy(bool on) {
    main_afsk.sending = on && GetParam().sending;
    main_ax25.dcd = on && GetParam().dcd;
    main_afsk.hdlc.rxstart = on && GetParam().in_frame;
  }
  // Passes of the loop for `d`; whether the one-wire line moved meanwhile.
  bool passes_for(vm::cycles_t d) {
    bool moved = false;
    vm::Subscription line = vm::board().gpio('C').on_change([&](int p, bool, vm::cycles_t) { moved = moved || p == 11; });
    const vm::cycles_t until = vm::now() + d;
    while (vm::now() < until) {
      wx_pool_sensors();
      vm::run_for(vm::ms(1));
    }
    return moved;
  }
};
TEST_P(ExchangeWaits, UntilTheChannelIsQuiet) {
  devices.weather().set({20.0, 1013.25, 55.5});
  busy(true);
  wx_get_all_measurements();
  EXPECT_FALSE(passes_for(vm::ms(2000))) << "no exchange while busy";
  EXPECT_EQ(dht22State, DHT22_STATE_IDLE);
  EXPECT_EQ(wx_dallas_step, WX_DALLAS_TO_START);
  EXPECT_EQ(wx_exchanges_deferred, 1);
  busy(false);
  EXPECT_TRUE(passes_for(vm::ms(10))) << "quiet: it starts";
  EXPECT_EQ(wx_exchanges_forced, 0);
  finish();
  EXPECT_EQ(rte_wx_temperature_dallas_valid, 20.0f);
  EXPECT_EQ(rte_wx_humidity, 55);
}
TEST_P(ExchangeWaits, AtMostTheBound) {
  devices.weather().set({20.0, 1013.25, 55.5});
  busy(true);
  wx_get_all_measurements();
  EXPECT_FALSE(passes_for(vm::ms(WX_EXCHANGE_WAIT_MAX_MS - 10)));
  EXPECT_TRUE(passes_for(vm::ms(20))) << "forced at the bound";
  EXPECT_EQ(wx_exchanges_forced, 1);
  EXPECT_EQ(wx_exchanges_deferred, 2) << "the DS18B20's, then the DHT22's behind it";
  EXPECT_EQ(wx_dallas_step, WX_DALLAS_CONVERTING);
}
INSTANTIATE_TEST_SUITE_P(Cases, ExchangeWaits,
                         ::testing::Values(BusyCase{"Transmitting", true, false, false},
                                           BusyCase{"FrameBeingReceived", false, true, false},
                                           BusyCase{"InFrameBeforeTheAddresses", false, false, true}),
                         case_name);

// Power supervision.
class PowerSupervision : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_bench_bring_up();
    wx_pwr_init();
    main_analog_anemometer_enabled = 1;
  }
  static bool on(board_function_t f) { return board_pin_active(board_pins[f]); }
};

TEST_F(PowerSupervision, PowersUpInOrderAndCyclesTheSecondSupplyWhenStale) {
  EXPECT_FALSE(on(BOARD_SENSOR_SUPPLY_1));
  const vm::cycles_t start = vm::now();
  wx_pwr_periodic_handle();
  EXPECT_GE(vm::now() - start, vm::ms(2080));  // the waits start at any phase of the tick
  EXPECT_LT(vm::now() - start, vm::ms(2130));
  EXPECT_TRUE(on(BOARD_SENSOR_SUPPLY_1));
  EXPECT_TRUE(on(BOARD_SENSOR_SUPPLY_2));
  EXPECT_EQ(wx_pwr_state, WX_PWR_ON);

  wx_last_good_temperature_time = master_time;
  wx_last_good_wind_time = master_time;
  const uint32_t fresh = master_time;
  vm::run_until(vm::now() + vm::ms(89990));
  // Guards the boundary below: master_time counts milliseconds, and the 10 ms run that follows
  // brings the age to exactly 90000.
  ASSERT_EQ(master_time - fresh, 89990u);
  wx_pwr_periodic_handle();
  EXPECT_EQ(wx_pwr_state, WX_PWR_ON) << "89.99 s is not stale";
  vm::run_for(vm::ms(10));
  wx_pwr_periodic_handle();
  EXPECT_EQ(wx_pwr_state, WX_PWR_UNDER_RESET) << "90 s is";
  EXPECT_TRUE(on(BOARD_SENSOR_SUPPLY_1)) << "the first supply is never cycled";
  EXPECT_FALSE(on(BOARD_SENSOR_SUPPLY_2));
  // Cutting the supply renews the stamp, which gives the sensor a new 90 s; with the old stamp the
  // next check would still find it stale. The supply stays off until the next periodic call.
  EXPECT_EQ(wx_last_good_temperature_time, master_time);
  wx_pwr_periodic_handle();
  EXPECT_EQ(wx_pwr_state, WX_PWR_ON);
  EXPECT_TRUE(on(BOARD_SENSOR_SUPPLY_2));
}

// The supply is not cut under a DS18B20 conversion (the part would lose it),
// and no measurement starts while it is off.
TEST_F(PowerSupervision, ACycleAndAMeasurementNeverOverlap) {
  main_weather_drivers_init();
  wx_pwr_periodic_handle();
  wx_last_good_temperature_time = master_time;
  wx_last_good_wind_time = master_time;
  vm::run_for(vm::ms(WX_WATCHDOG_PERIOD));
  wx_dallas_step = WX_DALLAS_CONVERTING;
  wx_pwr_periodic_handle();
  EXPECT_EQ(wx_pwr_state, WX_PWR_ON) << "stale, but converting";
  wx_dallas_step = WX_DALLAS_TO_START;
  wx_pwr_periodic_handle();
  EXPECT_EQ(wx_pwr_state, WX_PWR_UNDER_RESET);
  bool moved = false;
  vm::Subscription line = vm::board().gpio('C').on_change([&](int p, bool, vm::cycles_t) { moved = moved || p == 11; });
  for (int i = 0; i < 100; ++i) {
    wx_pool_sensors();
    vm::run_for(vm::ms(10));
  }
  EXPECT_FALSE(moved) << "no exchange with the part unpowered";
  EXPECT_EQ(wx_dallas_step, WX_DALLAS_TO_START);
  wx_pwr_periodic_handle();
  EXPECT_EQ(wx_pwr_state, WX_PWR_ON);
  wx_pool_sensors();
  EXPECT_TRUE(moved) << "back on: the measurement starts";
  wx_dallas_step = WX_DALLAS_IDLE;
}

// Without the analog anemometer no wind sensor is on the switched supply: a
// stale wind time cycles nothing.
TEST_F(PowerSupervision, NoWindSupervisionWithoutTheAnalogAnemometer) {
  wx_pwr_periodic_handle();
  main_analog_anemometer_enabled = 0;
  wx_last_good_wind_time = master_time;
  for (int i = 0; i < 100; ++i) {
    vm::run_for(vm::ms(2000));
    wx_last_good_temperature_time = master_time;
    wx_pwr_periodic_handle();
    ASSERT_EQ(wx_pwr_state, WX_PWR_ON) << "at " << vm::to_seconds(vm::now()) << " s";
  }
}

}  // namespace
