// Scheduler of the own reports: the quality mappings, which reports go out
// on which run and in which order, the telemetry counters and the PA12
// toggle, run by run on the own transmit bench.
#include "packet_tx_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aprs/telemetry.h"
#include "drivers/gpio_conf.h"
#include "main.h"
#include "rte_wx.h"
#include "support/cases.h"
#include "support/board_pin_probe.h"
#include "support/own_reports.h"
#include "support/own_tx_bench.h"

namespace {

using ::PrintTo;

// --- quality mappings ----------------------------------------------------

struct HumidityCase {
  const char* name;
  bme280_qf_t bme280;
  dht22QF dht22;
  humidity_qf_t humidity;
};
class PacketTxHumidityQf : public ::testing::TestWithParam<HumidityCase> {};
TEST_P(PacketTxHumidityQf, Maps) {
  EXPECT_EQ(packet_tx_humidity_qf(GetParam().bme280, GetParam().dht22), GetParam().humidity);
}
// The BME280 decides alone unless its state is unknown; only then does the DHT22 count. Thus a
// missing BME280 gives not available even beside a full DHT22, and degraded pressure leaves
// humidity full. The casts to 6 and 4 try values outside the tables, which must map to unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketTxHumidityQf,
    ::testing::Values(
        HumidityCase{"bme_full", BME280_QF_FULL, DHT22_QF_UNAVALIABLE, HUMIDITY_QF_FULL},
        HumidityCase{"bme_missing", BME280_QF_NOT_AVAILABLE, DHT22_QF_FULL, HUMIDITY_QF_NOT_AVALIABLE},
        HumidityCase{"bme_humidity_degraded", BME280_QF_HUMIDITY_DEGRADED, DHT22_QF_FULL, HUMIDITY_QF_DEGRADATED},
        HumidityCase{"bme_pressure_degraded", BME280_QF_PRESSURE_DEGRADED, DHT22_QF_UNKNOWN, HUMIDITY_QF_FULL},
        HumidityCase{"bme_degraded", BME280_QF_GEN_DEGRADED, DHT22_QF_FULL, HUMIDITY_QF_DEGRADATED},
        HumidityCase{"bme_unknown_dht_full", BME280_QF_UKNOWN, DHT22_QF_FULL, HUMIDITY_QF_FULL},
        HumidityCase{"bme_unknown_dht_degraded", BME280_QF_UKNOWN, DHT22_QF_DEGRADATED, HUMIDITY_QF_DEGRADATED},
        HumidityCase{"bme_unknown_dht_missing", BME280_QF_UKNOWN, DHT22_QF_UNAVALIABLE, HUMIDITY_QF_NOT_AVALIABLE},
        HumidityCase{"bme_unknown_dht_unknown", BME280_QF_UKNOWN, DHT22_QF_UNKNOWN, HUMIDITY_QF_UNKNOWN},
        HumidityCase{"bme_out_of_range", static_cast<bme280_qf_t>(6), DHT22_QF_FULL, HUMIDITY_QF_UNKNOWN},
        HumidityCase{"dht_out_of_range", BME280_QF_UKNOWN, static_cast<dht22QF>(4), HUMIDITY_QF_UNKNOWN}),
    case_name);

struct WindCase {
  const char* name;
  analog_wind_qf_t in;
  wind_qf_t out;
};
class PacketTxWindQf : public ::testing::TestWithParam<WindCase> {};
TEST_P(PacketTxWindQf, Maps) { EXPECT_EQ(packet_tx_wind_qf(GetParam().in), GetParam().out); }
// The three degraded grades of the anemometer become one here, so the report no longer tells
// debounce from slew.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketTxWindQf,
    ::testing::Values(WindCase{"full", AN_WIND_QF_FULL, WIND_QF_FULL},
                      WindCase{"debounce", AN_WIND_QF_DEGRADED_DEBOUNCE, WIND_QF_DEGRADATED},
                      WindCase{"slew", AN_WIND_QF_DEGRADED_SLEW, WIND_QF_DEGRADATED},
                      WindCase{"degraded", AN_WIND_QF_DEGRADED, WIND_QF_DEGRADATED},
                      WindCase{"missing", AN_WIND_QF_NOT_AVALIABLE, WIND_QF_NOT_AVALIABLE},
                      WindCase{"unknown", AN_WIND_QF_UNKNOWN, WIND_QF_UNKNOWN},
                      WindCase{"out_of_range", static_cast<analog_wind_qf_t>(6), WIND_QF_UNKNOWN}),
    case_name);

// A latched fault shows once; afterwards both factors start afresh.
struct DallasCase {
  const char* name;
  // `error` is the latched fault, with unknown meaning none; `current` is the state from the
  // latest query.
  dallas_qf_t error, current;
  dallas_qf_t reported;
};
class PacketTxDallasQf : public ::testing::TestWithParam<DallasCase> {};
// Reading the factor also resets it, so a second call in the same interval would lose the result.
// The last check makes that second call and must get unknown.
TEST_P(PacketTxDallasQf, ReportsAndClears) {
  rte_wx_error_dallas_qf = GetParam().error;
  rte_wx_current_dallas_qf = GetParam().current;
  EXPECT_EQ(packet_tx_dallas_qf(), GetParam().reported);
  EXPECT_EQ(rte_wx_current_dallas_qf, DALLAS_QF_UNKNOWN);
  EXPECT_EQ(rte_wx_error_dallas_qf, DALLAS_QF_UNKNOWN);
  EXPECT_EQ(packet_tx_dallas_qf(), DALLAS_QF_UNKNOWN) << "no query since the last report";
}
// Without a latched fault the current state passes through unchanged. With one, a full current
// state is lowered to degraded, a missing one stays missing, and no query at all gives not
// available, even when the fault itself was only degraded.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketTxDallasQf,
    ::testing::Values(DallasCase{"no_fault_full", DALLAS_QF_UNKNOWN, DALLAS_QF_FULL, DALLAS_QF_FULL},
                      DallasCase{"no_fault_degraded", DALLAS_QF_UNKNOWN, DALLAS_QF_DEGRADATED, DALLAS_QF_DEGRADATED},
                      DallasCase{"no_fault_missing", DALLAS_QF_UNKNOWN, DALLAS_QF_NOT_AVALIABLE, DALLAS_QF_NOT_AVALIABLE},
                      DallasCase{"no_query", DALLAS_QF_UNKNOWN, DALLAS_QF_UNKNOWN, DALLAS_QF_UNKNOWN},
                      DallasCase{"fault_then_full", DALLAS_QF_NOT_AVALIABLE, DALLAS_QF_FULL, DALLAS_QF_DEGRADATED},
                      DallasCase{"slew_then_degraded", DALLAS_QF_DEGRADATED, DALLAS_QF_DEGRADATED,
                                 DALLAS_QF_DEGRADATED},
                      DallasCase{"fault_still_missing", DALLAS_QF_NOT_AVALIABLE, DALLAS_QF_NOT_AVALIABLE,
                                 DALLAS_QF_NOT_AVALIABLE},
                      DallasCase{"fault_no_query", DALLAS_QF_DEGRADATED, DALLAS_QF_UNKNOWN, DALLAS_QF_NOT_AVALIABLE}),
    case_name);

// --- runs on the bench ---------------------------------------------------

// What one run put out, in order: "beacon", "wx", "wx_host", "telemetry",
// "parm", "eqns", "unit", "status".
struct RunOutput {
  // Air and host frames merged into one order; the two lists below keep the texts apart by route.
  std::vector<std::string> kinds;
  std::vector<std::string> air;   // TNC2
  std::vector<std::string> host;  // TNC2
};

// The scheduler keeps its counters between runs, so the tests number runs from 1 and must make the
// earlier ones to reach a given report.
class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    board_pin_configure(board_pin(BOARD_WATCHDOG_TOGGLE));
    // At each keying: has this run's host frame started yet?
    ptt_ = board_pin_watch(BOARD_PTT, [this](bool keyed, vm::cycles_t) {
      if (keyed) {
        // A host frame may still be leaving when the transmitter keys, before the bench lists it
        // as received; a busy serial transmitter therefore counts as started too.
        host_started_at_keying_.push_back(bench_.host.received().size() > host_before_ ||
                                          main_kiss_srl_ctx.srl_tx_state != SRL_TX_IDLE);
      }
    });
  }

  // Makes one scheduler run and rebuilds the order of its output. Air and host frames are
  // collected separately, so the host frame is placed by the first keying that found it already
  // started.
  RunOutput run() {
    // The bench keeps the frames of all runs, so the sizes before the run mark where this run's
    // frames begin.
    const size_t air_before = bench_.air().size();
    host_before_ = bench_.host.received().size();
    // Cleared before the run so that entry i belongs to air frame i of this run.
    host_started_at_keying_.clear();
    packet_tx_handler();
    EXPECT_FALSE(main_afsk.sending) << "every on-air report has left the modem";
    bench_.settle(300);  // the host frame leaves the serial port
    RunOutput r;
    const std::vector<std::string> air = bench_.air();
    const std::vector<std::string> host = bench_.at_host();
    r.air.assign(air.begin() + static_cast<long>(air_before), air.end());
    r.host.assign(host.begin() + static_cast<long>(host_before_), host.end());
    EXPECT_EQ(r.air.size(), host_started_at_keying_.size()) << "one frame per transmission";
    bool host_placed = r.host.empty();
    for (size_t i = 0; i < r.air.size(); ++i) {
      // With one host frame and keying flags {false, true} the order becomes first air frame,
      // wx_host, second air frame. The index check is needed because the size expectation above
      // does not stop the run.
      if (!host_placed && i < host_started_at_keying_.size() && host_started_at_keying_[i]) {
        r.kinds.push_back("wx_host");
        host_placed = true;
      }
      r.kinds.push_back(own_report_kind(r.air[i]));
    }
    // No keying found the host frame started, so it came after the last air frame, or the run had
    // none.
    if (!host_placed) {
      r.kinds.push_back("wx_host");
    }
    for (const std::string& h : r.host) {
      EXPECT_EQ(own_report_kind(h), "wx") << h;
    }
    // `kinds` shows the host frame once at most, so a second one would go unseen without this
    // check.
    EXPECT_LE(r.host.size(), 1u);
    return r;
  }

  OwnTxBench bench_;
  size_t host_before_ = 0;
  std::vector<bool> host_started_at_keying_;
  // Kept as the last member so that it is destroyed first, before the bench and the vector its
  // callback uses.
  vm::Subscription ptt_;
};

TEST_F(Scheduler, RunsFollowThePlanThroughTheSecondDefinitions) {
  bool pa12 = board_pin_shows_active(BOARD_WATCHDOG_TOGGLE);
  for (int n = 1; n <= 156; ++n) {
    const RunOutput r = run();
    // Fatal on purpose: after one run off the plan, the later ones would say little.
    ASSERT_EQ(r.kinds, own_report_plan(n)) << "run " << n;
    // PA12 is inverted once per on-air weather run.
    const bool inverted = n % _WX_INTERVAL == 0;
    ASSERT_EQ(board_pin_shows_active(BOARD_WATCHDOG_TOGGLE), inverted ? !pa12 : pa12) << "run " << n;
    pa12 = board_pin_shows_active(BOARD_WATCHDOG_TOGGLE);
  }
  EXPECT_EQ(packet_tx_telemetry_descr_counter, 1);
  // Telemetry goes out on every tenth run, so runs 10 to 150 send 15 reports and the sequence,
  // starting at 0, stands at 15.
  EXPECT_EQ(telemetry_counter, 15);
}

TEST_F(Scheduler, RunFiveSendsTheDefinitionsAndStatusOnly) {
  for (int n = 1; n < 5; ++n) {
    run();
  }
  const RunOutput r = run();
  // Definitions travel as APRS messages, with the addressee between colons after the header; the
  // status has no addressee.
  const std::string h = own_header() + ":" + telemetry_addressee.text + ":";
  EXPECT_EQ(r.air, (std::vector<std::string>{h + TELEMETRY_PARM, h + TELEMETRY_EQNS, h + TELEMETRY_UNIT,
                                             own_header() + TELEMETRY_STATUS}));
  EXPECT_TRUE(r.host.empty());
}

// A channel takes 0..255: more traffic than that reports 255, never the
// count's remainder (281 frames were reported as 25).
TEST_F(Scheduler, TelemetryReportsTheTrafficSaturatedAndClearsIt) {
  for (int n = 1; n < 10; ++n) {
    run();
  }
  // Runs 5 and 7 transmitted five frames; the host weather frames are not
  // transmissions.
  EXPECT_EQ(tx10m, 5);
  tx10m = 280;  // with the report itself, 281
  // The inputs surround the limit: 256 would read 0 if cut to eight bits, 255 is the largest that
  // fits, and 65535 is the top of a 16-bit count.
  rx10m = 256;
  digi10m = 255;
  kiss10m = 65535;
  rte_wx_temperature_ms_valid = 21.3f;
  rte_wx_tx20_excessive_slew_rate = 1;
  const RunOutput r = run();
  // Store at its start values: DS18B20 unknown, pressure and humidity
  // unknown, wind unknown.
  ASSERT_EQ(r.air.size(), 1u);
  EXPECT_EQ(r.air[0], own_header() + "T#000,255,255,255,255,142,00011110");
  EXPECT_EQ(rx10m, 0);
  // The run transmitted a frame itself, so a count of 0 shows that the clearing comes after that
  // frame is counted.
  EXPECT_EQ(tx10m, 0);
  EXPECT_EQ(digi10m, 0);
  EXPECT_EQ(kiss10m, 0);
  EXPECT_EQ(rte_wx_tx20_excessive_slew_rate, 0);
  for (int n = 11; n < 20; ++n) {
    run();
  }
  // One below the limit passes unchanged. The sent figure is 254 and not 255, so a report does not
  // include its own transmission.
  tx10m = 254;
  rx10m = 254;
  EXPECT_EQ(run().air[0], own_header() + "T#001,254,254,000,000,142,00011110");
}

TEST_F(Scheduler, SequenceWrapsFrom999ToZero) {
  telemetry_counter = 999;
  std::vector<std::string> reports;
  // Twenty runs hold two reports, at runs 10 and 20, just enough to see the number before and
  // after the wrap.
  for (int n = 1; n <= 20; ++n) {
    for (const std::string& a : run().air) {
      if (own_report_kind(a) == "telemetry") {
        reports.push_back(a.substr(own_header().size(), 5));
      }
    }
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"T#999", "T#000"}));
}

TEST_F(Scheduler, LatchedTemperatureFaultShowsOnceAndSensorQualitiesReachTheBits) {
  rte_wx_bme280_qf = BME280_QF_FULL;
  rte_wx_wind_qf = AN_WIND_QF_FULL;
  for (int n = 1; n < 10; ++n) {
    run();
  }
  // Set right before run 10, whose report reads and resets both factors. The current state is
  // full, yet the latched fault makes this one report show degraded.
  rte_wx_error_dallas_qf = DALLAS_QF_NOT_AVALIABLE;
  rte_wx_current_dallas_qf = DALLAS_QF_FULL;
  RunOutput r = run();
  ASSERT_EQ(r.air.size(), 1u);
  EXPECT_EQ(r.air[0].substr(r.air[0].size() - 8), "01010000");
  // The temperature factors are left alone: run 10 reset them and no query followed, so run 20
  // must show them as unknown.
  rte_wx_bme280_qf = BME280_QF_UKNOWN;
  rte_wx_dht_valid.qf = DHT22_QF_UNAVALIABLE;
  rte_wx_wind_qf = AN_WIND_QF_UNKNOWN;
  for (int n = 11; n < 20; ++n) {
    run();
  }
  r = run();
  ASSERT_EQ(r.air.size(), 1u);
  EXPECT_EQ(r.air[0].substr(r.air[0].size() - 8), "00011110");
}

// A mean above the gust (the store's never is) no longer drops the report
// in silence: it goes out with the gust raised to the mean.
TEST_F(Scheduler, AWeatherReportWithTheGustBelowTheMeanGoesOut) {
  // Speeds are in tenths of m/s: 100 is 10 m/s, or 22 mph in the report. The gust of 50 would be
  // 11 mph, so g022 proves it was raised to the mean.
  rte_wx_average_windspeed = 100;
  rte_wx_max_windspeed = 50;
  rte_wx_average_winddirection = 90;
  const bool before = board_pin_shows_active(BOARD_WATCHDOG_TOGGLE);
  std::vector<std::string> weather;
  for (int n = 1; n <= 7; ++n) {
    for (const std::string& a : run().air) {
      if (own_report_kind(a) == "wx") {
        weather.push_back(a);
      }
    }
  }
  ASSERT_EQ(weather.size(), 1u);
  EXPECT_NE(weather[0].find("_090/022g022t"), std::string::npos) << weather[0];
  EXPECT_NE(board_pin_shows_active(BOARD_WATCHDOG_TOGGLE), before);
  // The seventh run sent the report and set its counter back to 0, so the next one is a full
  // interval away.
  EXPECT_EQ(packet_tx_meteo_counter, 0);
}

}  // namespace
