// The whole station with its weather sensors on the virtual board: known
// weather reaches the reports on air and to the host and the telemetry, as
// decode_aprs reads them; a cold front shows the slew limit; each sensor
// failure gives its quality factors, its telemetry bits and weather report
// fields (missing, not invented), and the supervisor's power cycle; no loop
// pass comes near the fastest watchdog period; no frame on air is broken by
// a sensor exchange, and every frame heard reaches the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "board_pins.h"
#include "drivers/dallas.h"
#include "devices/modbus_slave.h"
#include "support/own_tx_bench.h"
#include "drivers/_dht22.h"
#include "drivers/bme280.h"
#include "it_handlers.h"
#include "main.h"
#include "devices/radio_tx.h"
#include "devices/sampled_audio.h"
#include "rte_wx.h"
#include "devices/station_devices.h"
#include "support/cases.h"
#include "support/ax25_frames.h"
#include "support/board_pin_probe.h"
#include "support/decode_aprs.h"
#include "support/long_runs.h"
#include "support/run_tool.h"
#include "formats/tnc2.h"
#include "vm/board.h"
#include "vm/dac.h"
#include "vm/iwdg.h"
#include "vm/runner.h"
#include "formats/wav.h"
#include "wx_handler.h"

namespace {

using ::PrintTo;

constexpr vm::cycles_t FASTEST_WATCHDOG = 4096ull * 128 * vm::CORE_HZ / vm::IwdgModel::LSI_MAX_HZ;  // 8.7 s

class WeatherStation : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    vm::iwdg().lsi_hz = vm::IwdgModel::LSI_MAX_HZ;
  }
  // Runs on in steps, noting the longest time between watchdog reloads and
  // the store after each DS18B20 measurement.
  void run_until(vm::cycles_t until) {
    vm::Station& station = vm::Station::get();
    while (vm::now() < until && !station.reset_happened()) {
      station.run_for(vm::ms(100));
      if (vm::iwdg().last_reload() != last_reload) {
        longest_reload_gap = std::max(longest_reload_gap, vm::iwdg().last_reload() - last_reload);
        last_reload = vm::iwdg().last_reload();
      }
      if (measuring && wx_dallas_step == WX_DALLAS_IDLE) {
        collections.push_back(rte_wx_temperature_dallas_valid);
      }
      measuring = wx_dallas_step != WX_DALLAS_IDLE;
    }
    ASSERT_FALSE(station.reset_happened());
  }
  std::vector<std::string> host_lines() const {
    std::vector<std::string> out;
    for (const sim::KissFrame& f : devices.host().received()) {
      out.push_back(sim::tnc2_format_frame(f.data.data(), f.data.size()));
    }
    return out;
  }
  std::vector<std::string> air_lines() const {
    std::vector<std::string> out;
    for (const sim::TxBurst& b : devices.radio_tx().bursts()) {
      const auto frames = sim::radio_tx_decode(b);
      EXPECT_EQ(frames.size(), 1u) << "one whole frame in each transmission";
      for (const auto& f : frames) {
        out.push_back(sim::tnc2_format_frame(f.bytes.data(), f.bytes.size()));
      }
    }
    return out;
  }
  static std::vector<std::string> with(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string& l) { return l.find(part) != std::string::npos; });
    return out;
  }
  sim::StationDevices devices;
  vm::cycles_t last_reload = 0, longest_reload_gap = 0;
  bool measuring = false;
  std::vector<float> collections;  // DS18B20 valid value after each measurement, the start-up's first
};

class WeatherStationReports : public WeatherStation {};
LONG_RUNS(WeatherStationReports);

TEST_F(WeatherStationReports, KnownWeatherReachesTheReportsAndTheTelemetry) {
  // -5.3 degC: the DS18B20 reads -5.3125 (22.4 F), the BME280 -5.30 (telemetry
  // code 89, -5.5 degC); 987.65 hPa; 72.5 % (72 from both humidity sensors).
  // No wind sensor: the vane never counts, so the wind is missing.
  devices.weather().set({-5.3, 987.65, 72.5});
  run_until(vm::ms(10 * 60000 + 30000));
  const std::string report = "_.../...g...t022r...p...P...b09876h72";
  const auto host_wx = with(host_lines(), report);
  const auto air = air_lines();
  EXPECT_EQ(host_wx.size(), 5u) << "every second minute";
  ASSERT_EQ(with(air, report).size(), 1u) << "at minute 7";
  const auto telemetry = with(air, ":T#");
  ASSERT_EQ(telemetry.size(), 1u);
  // DS18B20 full, pressure QF unknown; no anemometer here, so the wind is not available.
  EXPECT_NE(telemetry[0].find(",089,10010010"), std::string::npos) << telemetry[0];

  std::vector<std::string> lines = with(air, ":PARM.");
  for (const char* part : {":EQNS.", ":T#", report.c_str()}) {
    const auto l = with(air, part);
    lines.insert(lines.end(), l.begin(), l.end());
  }
  lines.push_back(host_wx.front());
  const std::string decoded = decode_aprs(lines);
  EXPECT_FALSE(decode_aprs_complains(decoded)) << decoded;
  EXPECT_NE(decoded.find("temperature 22, barometer 29.17, humidity 72"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Tempre=-5.5, DS_QF_FULL=1, DS_QF_DEGRAD=0, DS_QF_NAVBLE=0"), std::string::npos) << decoded;
  EXPECT_EQ(rte_wx_dht_valid.qf, DHT22_QF_FULL);
  EXPECT_EQ(static_cast<int16_t>(rte_wx_dht_valid.scaledTemperature), -53);

  // The scheduler's longest run takes about 7 s, well inside the shortest
  // watchdog period.
  EXPECT_LT(longest_reload_gap, FASTEST_WATCHDOG - vm::ms(1000)) << vm::to_seconds(longest_reload_gap) << " s";
}

TEST_F(WeatherStationReports, AColdFrontIsFollowedAtTheSlewLimit) {
  // 15 degC, then down to 3 degC between 200 s and 260 s.
  const std::string csv = ::testing::TempDir() + "cold_front.csv";
  {
    std::FILE* f = std::fopen(csv.c_str(), "w");
    std::fputs("0,15,1013.25,60.5\n200,15,1013.25,60.5\n260,3,1003.25,90.5\n", f);
    std::fclose(f);
  }
  std::string error;
  ASSERT_TRUE(devices.weather().load_csv(csv, error)) << error;
  run_until(vm::ms(10 * 60000 + 30000));
  // Measurements at start-up and at 67, 133, 198, then 264 s (3 degC
  // already), 330 and 395 s: 4 degC a period at most.
  ASSERT_GE(collections.size(), 7u);
  const std::vector<float> expected{15.0f, 15.0f, 15.0f, 15.0f, 11.0f, 7.0f, 3.0f};
  EXPECT_EQ(std::vector<float>(collections.begin(), collections.begin() + 7), expected);
  // The weather reports follow the ring's mean down; the telemetry at minute
  // 10 shows the slew events.
  const auto host_wx = with(host_lines(), ":!");
  ASSERT_EQ(host_wx.size(), 5u);
  EXPECT_NE(host_wx[1].find("t059"), std::string::npos) << host_wx[1];  // 15 degC
  EXPECT_NE(host_wx[4].find("b10032h90"), std::string::npos) << host_wx[4];
  std::vector<int> fahrenheit;
  for (const std::string& l : host_wx) {
    fahrenheit.push_back(std::stoi(l.substr(l.find('t', l.find('g')) + 1, 3)));
  }
  EXPECT_TRUE(std::is_sorted(fahrenheit.rbegin(), fahrenheit.rend())) << "falling";
  EXPECT_LT(fahrenheit.back(), 50);
  const auto telemetry = with(air_lines(), ":T#");
  ASSERT_EQ(telemetry.size(), 1u);
  // The latched slew event: DS_QF_DEGRAD, the second bit.
  EXPECT_NE(telemetry[0].find(",010"), std::string::npos) << telemetry[0];
}

struct FailureCase {
  const char* name;
  const char* sensor;
  const char* mode;
  dallas_qf_t dallas_qf, dallas_error_qf;
  bme280_qf_t bme280_qf;
  dht22QF dht22_qf;
  const char* bits;     // B1..B8 of the first value report
  // The end of the first weather report on air: temperature, rain, pressure
  // and humidity fields (no humidity field while the humidity reads 0).
  const char* weather;
  // Only for a part that hangs: B1..B8 of the second value report, after the
  // supervised supply has gone off and on, and whether the part came back.
  const char* bits_after_power_cycle;
  bool recovers;
};

class WeatherStationFailures : public WeatherStation, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WeatherStationFailures, GiveTheirQualityFactors) {
  const FailureCase& c = GetParam();
  ASSERT_TRUE(devices.sensor(c.sensor)->fail(c.mode, 0));
  run_until(vm::ms(70000));  // start-up and the first collection in the loop
  EXPECT_EQ(rte_wx_current_dallas_qf, c.dallas_qf);
  EXPECT_EQ(rte_wx_error_dallas_qf, c.dallas_error_qf);
  EXPECT_EQ(rte_wx_bme280_qf, c.bme280_qf);
  EXPECT_EQ(rte_wx_dht_valid.qf, c.dht22_qf);
  EXPECT_LT(longest_reload_gap, FASTEST_WATCHDOG - vm::ms(1000));
}

class WeatherStationFailureReports : public WeatherStationFailures {};
LONG_RUNS(WeatherStationFailureReports);

// The value report at minute 10 (and, for a part that hangs, the one at
// minute 20) and the weather report on air at minute 7.
TEST_P(WeatherStationFailureReports, ShowInTheTelemetryAndTheWeatherReport) {
  const FailureCase& c = GetParam();
  sim::SensorModel* sensor = devices.sensor(c.sensor);
  ASSERT_TRUE(sensor->fail(c.mode, 0));
  std::vector<std::pair<vm::cycles_t, bool>> supply;
  vm::Subscription watch =
      board_pin_watch(BOARD_SENSOR_SUPPLY_2, [&](bool on, vm::cycles_t at) { supply.push_back({at, on}); });
  const bool hangs = c.bits_after_power_cycle != nullptr;
  run_until(vm::ms((hangs ? 20 : 10) * 60000 + 30000));
  const auto air = air_lines();
  const auto weather = with(air, "r...p...P...");
  ASSERT_GE(weather.size(), 1u);
  const std::string& report = weather[0];
  EXPECT_EQ(report.substr(report.size() - std::min(report.size(), std::strlen(c.weather))), c.weather) << report;
  const auto telemetry = with(air, ":T#");
  ASSERT_EQ(telemetry.size(), hangs ? 2u : 1u);
  const auto bits = [](const std::string& l) { return l.substr(l.size() - 8); };
  EXPECT_NE(telemetry[0].find(":T#000,"), std::string::npos) << telemetry[0];
  EXPECT_EQ(bits(telemetry[0]), c.bits) << telemetry[0];
  EXPECT_LT(longest_reload_gap, FASTEST_WATCHDOG - vm::ms(1000));
  if (!hangs) {
    return;
  }
  // On at start-up, then off for one supervision period and on again.
  ASSERT_GE(supply.size(), 3u);
  EXPECT_TRUE(supply[0].second);
  EXPECT_FALSE(supply[1].second);
  EXPECT_TRUE(supply[2].second);
  EXPECT_EQ(supply[2].first - supply[1].first, vm::ms(2000));
  EXPECT_EQ(sensor->fault().name, c.recovers ? "ok" : c.mode);
  EXPECT_EQ(bits(telemetry[1]), c.bits_after_power_cycle) << telemetry[1];
}

// The default weather: 20.2 degC (the DS18B20 reads 20.1875, 68 F), 1013.25 hPa,
// 55.5 %. No wind sensor: the vane never counts, wind not available (the
// seventh bit) and missing in the report; the pressure bit is always set.
constexpr dallas_qf_t D_FULL = DALLAS_QF_FULL, D_NA = DALLAS_QF_NOT_AVALIABLE, D_NONE = DALLAS_QF_UNKNOWN;
constexpr const char* BITS_NORMAL = "10010010";
constexpr const char* WEATHER_NORMAL = "t068r...p...P...b10132h55";
const FailureCase FAILURE_CASES[] = {
    // A thermometer that never reads: no temperature in the report.
    {"Ds18b20Absent", "ds18b20", "absent", D_NA, D_NA, BME280_QF_FULL, DHT22_QF_FULL, "00110010",
     "t...r...p...P...b10132h55", nullptr, false},
    // Hung from the start: the power cycle at 90 s frees it, the collection at
    // 133 s reads again; the latched fault of the failed readings shows once
    // as degraded, the next report is whole.
    {"Ds18b20StuckLow", "ds18b20", "stuck-low", D_NA, D_NA, BME280_QF_FULL, DHT22_QF_FULL, "01010010",
     WEATHER_NORMAL, BITS_NORMAL, true},
    {"Ds18b20Crc", "ds18b20", "crc", D_NA, D_NA, BME280_QF_FULL, DHT22_QF_FULL, "00110010",
     "t...r...p...P...b10132h55", nullptr, false},
    // 85 degC passes the CRC, but it is the power-on value of a part that
    // never converted: no reading.
    {"Ds18b20PowerOn85", "ds18b20", "power-on-85", D_NA, D_NA, BME280_QF_FULL, DHT22_QF_FULL, "00110010",
     "t...r...p...P...b10132h55", nullptr, false},
    // No BME280 at start-up: no pressure, no humidity field, humidity not
    // available.
    {"Bme280NoAcknowledge", "bme280", "nack", D_FULL, D_NONE, BME280_QF_NOT_AVAILABLE, DHT22_QF_FULL, "10011010",
     "t068r...p...P...b.....", nullptr, false},
    // Its supply is not the supervised one, and a BME280 not found at start-up
    // is not looked for again: the power cycle changes nothing for it.
    {"Bme280BusHeldLow", "bme280", "bus-low", D_FULL, D_NONE, BME280_QF_NOT_AVAILABLE, DHT22_QF_FULL, "10011010",
     "t068r...p...P...b.....", "10011010", false},
    // No pressure can be computed; the humidity beside it is good.
    {"Bme280ZeroDivisor", "bme280", "zero-divisor", D_FULL, D_NONE, BME280_QF_PRESSURE_DEGRADED, DHT22_QF_FULL,
     BITS_NORMAL, "t068r...p...P...b.....h55", nullptr, false},
    // The BME280 speaks for the humidity while it reads: a DHT22 fault shows
    // in no bit and no report field.
    {"Dht22Silent", "dht22", "silent", D_FULL, D_NONE, BME280_QF_FULL, DHT22_QF_UNAVALIABLE, BITS_NORMAL,
     WEATHER_NORMAL, nullptr, false},
    {"Dht22StopsAfter20Bits", "dht22", "stop-after-20", D_FULL, D_NONE, BME280_QF_FULL, DHT22_QF_UNAVALIABLE,
     BITS_NORMAL, WEATHER_NORMAL, nullptr, false},
    {"Dht22BadChecksum", "dht22", "bad-checksum", D_FULL, D_NONE, BME280_QF_FULL, DHT22_QF_DEGRADATED, BITS_NORMAL,
     WEATHER_NORMAL, nullptr, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, WeatherStationFailures, ::testing::ValuesIn(FAILURE_CASES), case_name);
INSTANTIATE_TEST_SUITE_P(Cases, WeatherStationFailureReports, ::testing::ValuesIn(FAILURE_CASES), case_name);

// Each kind of trouble against the fields of the weather report on air (at
// minute 7) and to the host (at minute 6), as decode_aprs reads them: a
// value the station does not have is a missing field, never 0; a value
// that goes bad after good readings goes missing (the second reading in a
// row) and comes back with the first good one; what a part cannot measure
// is refused; a plausible extreme keeps its field's width.
struct FieldsCase {
  const char* name;
  const char* sensor = "";  // a sensor model's failure, from `from_s` until `until_s` (0: for good)
  const char* mode = "";
  double from_s = 0, until_s = 0;
  uint16_t ds18b20_raw = 0;     // a scratchpad reading in its place (1/16 degC), 0: none
  double celsius = 20.2;        // the weather every sensor measures
  int modbus = -1;              // a Modbus slave with this register 3 (whole m/s and degrees), -1: none
  sim::ModbusFailure modbus_failure = sim::ModbusFailure::None;
  double modbus_fail_s = 0;
  const char* tail = "";        // the report after the position and symbol
};

class WeatherStationFields : public WeatherStation, public ::testing::WithParamInterface<FieldsCase> {};
LONG_RUNS(WeatherStationFields);

TEST_P(WeatherStationFields, MissingIsMissing) {
  const FieldsCase& c = GetParam();
  devices.weather().set({c.celsius, 1013.25, 55.5});
  if (c.sensor[0] != '\0') {
    ASSERT_TRUE(devices.sensor(c.sensor)->fail(c.mode, vm::ms(static_cast<uint64_t>(c.from_s * 1000))));
    if (c.until_s != 0) {
      ASSERT_TRUE(devices.sensor(c.sensor)->fail("ok", vm::ms(static_cast<uint64_t>(c.until_s * 1000))));
    }
  }
  if (c.ds18b20_raw != 0) {
    sim::Ds18b20::Scripted answer{{static_cast<uint8_t>(c.ds18b20_raw & 0xFF), static_cast<uint8_t>(c.ds18b20_raw >> 8),
                                   0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0},
                                  true};
    answer.scratchpad[8] = dallas_calculate_crc8(answer.scratchpad.data(), 8);
    devices.ds18b20().script(answer);
  }
  std::optional<sim::ModbusSlave> slave;
  if (c.modbus >= 0) {
    slave.emplace(devices.sensor_bus());
    slave->set_register(sim::ModbusSlave::WIND_SPEED_REGISTER, static_cast<uint16_t>(c.modbus));
    if (c.modbus_failure == sim::ModbusFailure::Slow) {
      slave->slow_answer = vm::ms(450);  // past the time-out, before the next request could be answered
    }
    run_until(vm::ms(static_cast<uint64_t>(c.modbus_fail_s * 1000)));
    slave->fail(c.modbus_failure);
  }
  run_until(vm::ms(7 * 60000 + 30000));
  const auto host = with(host_lines(), ":!");
  const auto air = with(air_lines(), "r...p...P...");
  ASSERT_GE(host.size(), 3u);
  ASSERT_EQ(air.size(), 1u);
  const std::string prefix = own_header() + wx_position.text;
  for (const std::string& line : {host[2], air[0]}) {
    EXPECT_EQ(line, prefix + c.tail);
    // Each field as decode_aprs reads it: there with its value, or absent.
    const std::string decoded = decode_aprs({line});
    EXPECT_FALSE(decode_aprs_complains(decoded)) << decoded;
    const std::string t = c.tail;
    const auto field = [&](const char* name, size_t at, size_t width) {
      const std::string value = t.substr(at, width);
      const bool missing = value.find('.') != std::string::npos;
      EXPECT_EQ(decoded.find(name) == std::string::npos, missing) << name << " " << value << "\n" << decoded;
    };
    field("wind ", 4, 3);
    field("temperature ", t.find('t') + 1, 3);
    field("barometer ", t.find('b') + 1, 5);
    EXPECT_EQ(decoded.find("humidity") == std::string::npos, t.find('h') == std::string::npos) << decoded;
  }
}

using sim::ModbusFailure;
const FieldsCase FIELDS_CASES[] = {
    {.name = "AllWell", .tail = ".../...g...t068r...p...P...b10132h55"},
    // The DS18B20: each failure from power-on, after good readings (it sets in
    // at 200 s: the readings at 264 and 330 s fail), and a recovery.
    {.name = "Ds18b20Absent", .sensor = "ds18b20", .mode = "absent", .tail = ".../...g...t...r...p...P...b10132h55"},
    {.name = "Ds18b20Crc", .sensor = "ds18b20", .mode = "crc", .tail = ".../...g...t...r...p...P...b10132h55"},
    {.name = "Ds18b20PowerOn85", .sensor = "ds18b20", .mode = "power-on-85", .tail = ".../...g...t...r...p...P...b10132h55"},
    // Hung, it is freed by the supervisor's power cycle at 90 s.
    {.name = "Ds18b20StuckLow", .sensor = "ds18b20", .mode = "stuck-low", .tail = ".../...g...t068r...p...P...b10132h55"},
    {.name = "Ds18b20AbsentLater", .sensor = "ds18b20", .mode = "absent", .from_s = 200, .tail = ".../...g...t...r...p...P...b10132h55"},
    {.name = "Ds18b20CrcLater", .sensor = "ds18b20", .mode = "crc", .from_s = 200, .tail = ".../...g...t...r...p...P...b10132h55"},
    {.name = "Ds18b20PowerOn85Later", .sensor = "ds18b20", .mode = "power-on-85", .from_s = 200, .tail = ".../...g...t...r...p...P...b10132h55"},
    {.name = "Ds18b20StuckLowLater", .sensor = "ds18b20", .mode = "stuck-low", .from_s = 200, .tail = ".../...g...t068r...p...P...b10132h55"},
    {.name = "Ds18b20Recovers", .sensor = "ds18b20", .mode = "absent", .from_s = 0, .until_s = 200, .tail = ".../...g...t068r...p...P...b10132h55"},
    // What the part cannot measure, with a good CRC: 125 degC (t257 before),
    // -55 degC, and far beyond.
    {.name = "Ds18b20At125", .ds18b20_raw = 0x07D0, .tail = ".../...g...t...r...p...P...b10132h55"},
    {.name = "Ds18b20AtMinus55", .ds18b20_raw = 0xFC90, .tail = ".../...g...t...r...p...P...b10132h55"},
    {.name = "Ds18b20Absurd", .ds18b20_raw = 0x8000, .tail = ".../...g...t...r...p...P...b10132h55"},
    // Plausible extremes keep their fields' widths; at -45 degC the BME280
    // and the DHT22 are past their parts' range and read nothing.
    {.name = "Hot", .celsius = 60.0, .tail = ".../...g...t140r...p...P...b10132h55"},
    {.name = "Frost", .celsius = -45.0, .tail = ".../...g...t-49r...p...P...b....."},
    // The BME280.
    {.name = "Bme280NoAcknowledge", .sensor = "bme280", .mode = "nack", .tail = ".../...g...t068r...p...P...b....."},
    {.name = "Bme280BusHeldLow", .sensor = "bme280", .mode = "bus-low", .tail = ".../...g...t068r...p...P...b....."},
    {.name = "Bme280ZeroDivisor", .sensor = "bme280", .mode = "zero-divisor", .tail = ".../...g...t068r...p...P...b.....h55"},
    {.name = "Bme280NoAcknowledgeLater", .sensor = "bme280", .mode = "nack", .from_s = 200, .tail = ".../...g...t068r...p...P...b....."},
    // The DHT22: the BME280 speaks for the humidity.
    {.name = "Dht22Silent", .sensor = "dht22", .mode = "silent", .tail = ".../...g...t068r...p...P...b10132h55"},
    {.name = "Dht22BadChecksum", .sensor = "dht22", .mode = "bad-checksum", .tail = ".../...g...t068r...p...P...b10132h55"},
    // Modbus wind without an anemometer: fresh (7 m/s and 7 degrees with the
    // reference map), stale (silent from 60 s, before the second cycle:
    // older than its age by 139 s, out of the three-minute mean by 320 s),
    // answers that come late, and
    // values no wind has.
    {.name = "ModbusFresh", .modbus = 7, .tail = "007/016g016t068r...p...P...b10132h55"},
    {.name = "ModbusStale", .modbus = 7, .modbus_failure = ModbusFailure::Silent, .modbus_fail_s = 60,
     .tail = ".../...g...t068r...p...P...b10132h55"},
    {.name = "ModbusLate", .modbus = 7, .modbus_failure = ModbusFailure::Slow, .tail = ".../...g...t068r...p...P...b10132h55"},
    {.name = "Modbus120MetresASecond", .modbus = 120, .tail = ".../...g...t068r...p...P...b10132h55"},
    {.name = "ModbusErrorMarker", .modbus = 0xFFFF, .tail = ".../...g...t068r...p...P...b10132h55"},
};
INSTANTIATE_TEST_SUITE_P(Cases, WeatherStationFields, ::testing::ValuesIn(FIELDS_CASES), case_name);

TEST_F(WeatherStation, AHungThermometerRecoversAfterThePowerCycle) {
  ASSERT_TRUE(devices.ds18b20().fail("stuck-low", 0));
  std::vector<std::pair<vm::cycles_t, bool>> supply;
  vm::Subscription watch =
      board_pin_watch(BOARD_SENSOR_SUPPLY_2, [&](bool on, vm::cycles_t at) { supply.push_back({at, on}); });
  run_until(vm::ms(140000));
  // On at start-up; off for one supervision period 90 s after the last good
  // reading (none: from the tick's start), then on again.
  ASSERT_GE(supply.size(), 3u);
  EXPECT_TRUE(supply[0].second);
  EXPECT_FALSE(supply[1].second);
  EXPECT_GE(supply[1].first, vm::ms(90000));
  EXPECT_LT(supply[1].first, vm::ms(92100));
  EXPECT_EQ(supply[2].first - supply[1].first, vm::ms(2000));
  // The measurements at start-up and at 67 s failed, the one at 133 s reads again.
  ASSERT_GE(collections.size(), 3u);
  EXPECT_EQ(collections[0], 0.0f);
  EXPECT_EQ(collections[1], 0.0f);
  EXPECT_EQ(collections[2], 20.1875f);
  EXPECT_EQ(rte_wx_current_dallas_qf, DALLAS_QF_FULL);
}

TEST_F(WeatherStation, FramesFromTheHostGoOutWholeAcrossTheCollections) {
  // The host keeps the transmitter busy through the first collection in the
  // loop (67 s): each exchange waits for a transmission to end, and every
  // frame on air is whole.
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < 40; ++i) {
    const std::string text = ">frame " + std::to_string(i) + " with some length to keep the air busy";
    sent.push_back(ax25_frame("QX4AB", "APRS", std::vector<uint8_t>(text.begin(), text.end())));
  }
  // Once a transmission's tone has started, a sample leaves the DAC every
  // 1/9600 s; a sensor exchange that stopped the tone interrupt would leave
  // a gap. (A transmission that the loop starts during the few milliseconds
  // of a DHT22 exchange begins its preamble that much later; its frame is
  // whole.)
  bool keyed = false;
  vm::cycles_t last_sample = vm::NEVER, longest_gap = 0;
  vm::Subscription ptt = board_pin_watch(BOARD_PTT, [&](bool on, vm::cycles_t) {
    keyed = on;
    last_sample = vm::NEVER;
  });
  vm::Subscription tone = vm::dac().on_output([&](uint16_t, vm::cycles_t at) {
    if (keyed) {
      if (last_sample != vm::NEVER) {
        longest_gap = std::max(longest_gap, at - last_sample);
      }
      last_sample = at;
    }
  });
  run_until(vm::ms(60000));
  // A host that keeps two frames waiting beside the one on air: the
  // station's host ring holds them, so none is refused.
  size_t given = 0;
  while (vm::now() < vm::ms(120000)) {
    if (given < sent.size() && given < devices.radio_tx().bursts().size() + 3) {
      devices.host().send(kiss_wrap(sent[given++]));
    }
    run_until(vm::now() + vm::ms(100));
  }
  EXPECT_EQ(kiss_host_no_room, 0u);
  ASSERT_GE(collections.size(), 1u);
  std::vector<std::vector<uint8_t>> heard;
  for (const sim::TxBurst& b : devices.radio_tx().bursts()) {
    ASSERT_NE(b.released_at, vm::NEVER);
    const auto frames = sim::radio_tx_decode(b);
    EXPECT_EQ(frames.size(), 1u) << "burst at " << vm::to_seconds(b.keyed_at) << " s";
    for (const auto& f : frames) {
      heard.push_back(f.bytes);
    }
  }
  // The host's frames, in order, all whole (the station's own reports may sit between them).
  size_t next = 0;
  for (const auto& h : heard) {
    if (next < sent.size() && h == sent[next]) {
      ++next;
    }
  }
  EXPECT_EQ(next, sent.size()) << "frames sent before and after the collection";
  EXPECT_LT(longest_gap, vm::ms(1)) << "the tone never stopped while keyed: " << vm::to_seconds(longest_gap) << " s";
  EXPECT_EQ(collections[0], 20.1875f);
}

// The first collection in the loop (65.5 s) falls due while a long frame
// arrives: its exchange waits out the frame, which reaches the host. At the
// next (131 s) a carrier stays up for 12 s: the exchange waits its bound,
// goes anyway and is counted; the exchanges behind it wait for the carrier
// to drop; the frame at the carrier's end is heard all the same.
TEST_F(WeatherStation, AnExchangeWaitsOutAFrameAndGoesAtItsBoundOnABusyChannel) {
  const auto frame = [](const std::string& text) {
    return sim::afsk_gen::ui_frame({"APRS"}, {"QX4RX"}, {}, text);
  };
  sim::afsk_gen::Burst first;
  first.frames = {frame(">long " + std::string(300, 'x'))};
  sim::afsk_gen::Burst carrier;
  carrier.frames = {frame(">after the carrier")};
  carrier.preamble_flags = 12 * 150;  // 12 s of flags
  const std::vector<uint16_t> one = sim::afsk_gen::codes(first, 1000);
  const std::vector<uint16_t> two = sim::afsk_gen::codes(carrier, 1000);
  ASSERT_GT(one.size(), 2u * sim::SampledAudio::RATE) << "longer than two seconds";
  constexpr double FIRST_AT = 64.8, CARRIER_AT = 128.0;
  std::vector<uint16_t> codes = one;
  codes.resize(static_cast<size_t>((CARRIER_AT - FIRST_AT) * sim::SampledAudio::RATE), sim::SampledAudio::code_of(0));
  codes.insert(codes.end(), two.begin(), two.end());
  sim::SampledAudio audio(codes, vm::ms(static_cast<uint64_t>(FIRST_AT * 1000)));
  devices.radio_in(&audio);

  run_until(vm::ms(70000));
  EXPECT_EQ(wx_exchanges_forced, 0);
  EXPECT_GE(wx_exchanges_deferred, 1) << "the first collection's exchange met the frame";
  EXPECT_EQ(with(host_lines(), ">long ").size(), 1u);
  ASSERT_EQ(collections.size(), 2u);

  run_until(audio.end() + vm::ms(2000));
  devices.radio_in(nullptr);
  EXPECT_EQ(wx_exchanges_forced, 1) << "the DS18B20's start, 5 s into the carrier";
  EXPECT_GE(wx_exchanges_deferred, 3) << "then its read-out and the DHT22 behind it";
  ASSERT_EQ(collections.size(), 3u);
  EXPECT_EQ(collections.back(), 20.1875f);
  EXPECT_EQ(with(host_lines(), ">after the carrier").size(), 1u);
}

// Radio traffic across three sensor periods (55 to 215 s, the collections
// at 65.5, 131 and 196.5 s): every exchange waits for a gap between frames,
// none has to be forced, and every frame reaches the host.
TEST_F(WeatherStation, EveryFrameHeardAcrossTheSensorPeriodsReachesTheHost) {
  const std::string text = ::testing::TempDir() + "heard.txt", wav_path = ::testing::TempDir() + "heard.wav";
  constexpr int FRAMES = 400;
  {
    std::FILE* f = std::fopen(text.c_str(), "w");
    for (int i = 0; i < FRAMES; ++i) {
      std::fprintf(f, "N0CALL-%d>APRS:>heard %d\n", i % 15 + 1, i);
    }
    std::fclose(f);
  }
  ASSERT_EQ(run_tool("gen_packets -r 38400 -o " + wav_path + " " + text).status, 0);
  sim::WavData wav;
  std::string error;
  ASSERT_TRUE(sim::wav_read(wav_path, wav, error)) << error;
  sim::SampledAudio audio(sim::wav_codes(wav, 1.0), vm::ms(55000));
  ASSERT_GT(audio.end(), vm::ms(200000));
  devices.radio_in(&audio);
  run_until(audio.end() + vm::ms(2000));
  devices.radio_in(nullptr);
  EXPECT_EQ(collections.size(), 4u) << "at start-up and in each period";
  EXPECT_EQ(collections.back(), 20.1875f);
  EXPECT_GT(wx_exchanges_deferred, 0) << "some exchange met a frame";
  EXPECT_EQ(wx_exchanges_forced, 0);
  const auto heard = with(host_lines(), ">APRS:>heard ");
  EXPECT_EQ(heard.size(), static_cast<size_t>(FRAMES));
  for (int i = 0; i < FRAMES && i < static_cast<int>(heard.size()); ++i) {
    EXPECT_NE(heard[static_cast<size_t>(i)].find(">heard " + std::to_string(i)), std::string::npos) << heard[i];
  }
}

}  // namespace
