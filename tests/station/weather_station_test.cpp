// The whole station with its weather sensors on the virtual board: known
// weather reaches the reports on air and to the host and the telemetry, as
// decode_aprs reads them; a cold front shows the slew limit; each sensor
// failure gives its quality factors, its telemetry bits and weather report
// fields, and the supervisor's power cycle; no loop pass comes near the
// fastest watchdog period; no frame on air is broken by a sensor exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board_pins.h"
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
  // the store after each collection.
  void run_until(vm::cycles_t until) {
    vm::Station& station = vm::Station::get();
    while (vm::now() < until && !station.reset_happened()) {
      station.run_for(vm::ms(250));
      if (vm::iwdg().last_reload() != last_reload) {
        longest_reload_gap = std::max(longest_reload_gap, vm::iwdg().last_reload() - last_reload);
        last_reload = vm::iwdg().last_reload();
      }
      if (main_wx_sensors_pool_timer > sensor_countdown) {
        collections.push_back(rte_wx_temperature_dallas_valid);
      }
      sensor_countdown = main_wx_sensors_pool_timer;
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
  int32_t sensor_countdown = INT32_MAX;
  std::vector<float> collections;  // DS18B20 valid value after each collection in the loop
};

class WeatherStationReports : public WeatherStation {};
LONG_RUNS(WeatherStationReports);

TEST_F(WeatherStationReports, KnownWeatherReachesTheReportsAndTheTelemetry) {
  // -5.3 degC: the DS18B20 reads -5.3125 (22.4 F), the BME280 -5.30 (telemetry
  // code 89, -5.5 degC); 987.65 hPa; 72.5 % (72 from both humidity sensors).
  // No wind sensor: the vane never counts, so the wind is not available.
  devices.weather().set({-5.3, 987.65, 72.5});
  run_until(vm::ms(10 * 60000 + 30000));
  const std::string report = "_000/000g000t022r...p...P...b09876h72";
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

  // Each collection blocks the loop about a second; the scheduler's longest
  // run about 7 s: both well inside the shortest watchdog period.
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
  // Collections in the loop at 67, 133, 198, then 264 s (3 degC already),
  // 330 and 395 s: 4 degC a period at most.
  ASSERT_GE(collections.size(), 6u);
  const std::vector<float> expected{15.0f, 15.0f, 15.0f, 11.0f, 7.0f, 3.0f};
  EXPECT_EQ(std::vector<float>(collections.begin(), collections.begin() + 6), expected);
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
// seventh bit); the pressure bit is always set.
constexpr dallas_qf_t D_FULL = DALLAS_QF_FULL, D_NA = DALLAS_QF_NOT_AVALIABLE, D_NONE = DALLAS_QF_UNKNOWN;
constexpr const char* BITS_NORMAL = "10010010";
constexpr const char* WEATHER_NORMAL = "t068r...p...P...b10132h55";
const FailureCase FAILURE_CASES[] = {
    // A thermometer that never reads leaves the temperature at 0 degC; its
    // fault shows as not available.
    {"Ds18b20Absent", "ds18b20", "absent", D_NA, D_NA, BME280_QF_FULL, DHT22_QF_FULL, "00110010",
     "t032r...p...P...b10132h55", nullptr, false},
    // Hung from the start: the power cycle at 90 s frees it, the collection at
    // 133 s reads again; the latched fault of the failed readings shows once
    // as degraded, the next report is whole.
    {"Ds18b20StuckLow", "ds18b20", "stuck-low", D_NA, D_NA, BME280_QF_FULL, DHT22_QF_FULL, "01010010",
     WEATHER_NORMAL, BITS_NORMAL, true},
    {"Ds18b20Crc", "ds18b20", "crc", D_NA, D_NA, BME280_QF_FULL, DHT22_QF_FULL, "00110010",
     "t032r...p...P...b10132h55", nullptr, false},
    // 85 degC passes the CRC: reported as read, marked degraded.
    {"Ds18b20PowerOn85", "ds18b20", "power-on-85", DALLAS_QF_DEGRADATED, D_NONE, BME280_QF_FULL, DHT22_QF_FULL,
     "01010010", "t185r...p...P...b10132h55", nullptr, false},
    // No BME280 at start-up: pressure and humidity stay at 0, humidity not
    // available.
    {"Bme280NoAcknowledge", "bme280", "nack", D_FULL, D_NONE, BME280_QF_NOT_AVAILABLE, DHT22_QF_FULL, "10011010",
     "t068r...p...P...b00000", nullptr, false},
    // Its supply is not the supervised one, and a BME280 not found at start-up
    // is not looked for again: the power cycle changes nothing for it.
    {"Bme280BusHeldLow", "bme280", "bus-low", D_FULL, D_NONE, BME280_QF_NOT_AVAILABLE, DHT22_QF_FULL, "10011010",
     "t068r...p...P...b00000", "10011010", false},
    // No pressure can be computed: no valid value is updated, the humidity
    // quality stays full.
    {"Bme280ZeroDivisor", "bme280", "zero-divisor", D_FULL, D_NONE, BME280_QF_PRESSURE_DEGRADED, DHT22_QF_FULL,
     BITS_NORMAL, "t068r...p...P...b00000", nullptr, false},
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
  // The collection at 67 s failed, the one at 133 s reads again.
  ASSERT_GE(collections.size(), 2u);
  EXPECT_EQ(collections[0], 0.0f);
  EXPECT_EQ(collections[1], 20.1875f);
  EXPECT_EQ(rte_wx_current_dallas_qf, DALLAS_QF_FULL);
}

TEST_F(WeatherStation, FramesFromTheHostGoOutWholeAcrossTheCollections) {
  // The host keeps the transmitter busy through the first collection in the
  // loop (67 s): the collection waits for each transmission to end, and
  // every frame on air is whole.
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

TEST_F(WeatherStation, TheModemDecodesTheFramesHeardOutsideTheMeasurements) {
  // 40 frames heard from 55 s on, across the collection at about 67 s, which
  // suspends the modem for about a second.
  const std::string text = ::testing::TempDir() + "heard.txt", wav_path = ::testing::TempDir() + "heard.wav";
  {
    std::FILE* f = std::fopen(text.c_str(), "w");
    for (int i = 0; i < 40; ++i) {
      std::fprintf(f, "N0CALL-%d>APRS:>heard %d\n", i % 15 + 1, i);
    }
    std::fclose(f);
  }
  ASSERT_EQ(run_tool("gen_packets -r 38400 -o " + wav_path + " " + text).status, 0);
  sim::WavData wav;
  std::string error;
  ASSERT_TRUE(sim::wav_read(wav_path, wav, error)) << error;
  sim::SampledAudio audio(sim::wav_codes(wav, 1.0), vm::ms(55000));
  ASSERT_GT(audio.end(), vm::ms(70000));
  devices.radio_in(&audio);
  run_until(audio.end() + vm::ms(2000));
  devices.radio_in(nullptr);
  ASSERT_EQ(collections.size(), 1u);
  const auto heard = with(host_lines(), ">APRS:>heard ");
  // At most the frames on air during the suspended second are lost.
  EXPECT_GE(heard.size(), 37u);
  EXPECT_LE(heard.size(), 40u);
}

}  // namespace
