// The whole station on the virtual board through scheduler run 46 (the first
// beacon goes out on run 45): which of its own reports go out on which run
// and in which order, each on-air frame decoded from the transmitted audio
// by atest, each host frame received over KISS, and the watchdog never near
// its period.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aprs/beacon.h"
#include "aprs/wx_report.h"
#include "devices/kiss_host.h"
#include "main.h"
#include "devices/radio_tx.h"
#include "devices/station_devices.h"
#include "support/ax25_frames.h"
#include "support/board_pin_probe.h"
#include "support/long_runs.h"
#include "support/own_reports.h"
#include "support/own_tx_bench.h"
#include "formats/tnc2.h"
#include "vm/board.h"
#include "vm/iwdg.h"
#include "vm/runner.h"

namespace {

constexpr int RUNS = 46;
constexpr uint32_t HOST_BAUD = 9600;
// The station runs on a chip whose internal oscillator is at the fast end
// of its range: the watchdog's shortest period.
constexpr vm::cycles_t WATCHDOG_PERIOD = 4096ull * 128 * vm::CORE_HZ / vm::IwdgModel::LSI_MAX_HZ;  // 8.7 s

struct Report {
  vm::cycles_t start;  // keying, or the first bit on the host line
  std::string kind;    // as in own_report_plan
  std::string tnc2;
};

// The host line at the moment the transmitter is keyed.
struct Keying {
  size_t host_frames;  // received whole
  bool host_busy;      // one more on the line
};

class StationOwnReports : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    vm::iwdg().lsi_hz = vm::IwdgModel::LSI_MAX_HZ;
    ptt = board_pin_watch(BOARD_PTT, [this](bool keyed, vm::cycles_t) {
      if (keyed) {
        keyings.push_back(Keying{host.received().size(), main_kiss_srl_ctx.srl_tx_state != SRL_TX_IDLE});
      }
    });
  }
  sim::StationDevices devices;
  sim::RadioTx& radio = devices.radio_tx();
  sim::KissHost& host = devices.host();
  std::vector<Keying> keyings;
  vm::Subscription ptt;
};
LONG_RUNS(StationOwnReports);

TEST_F(StationOwnReports, FollowTheScheduleThroughTheFirstBeacon) {
  vm::Station& station = vm::Station::get();
  station.run_for(vm::ms(100));
  // A run ends where the loop reloads the scheduler countdown.
  std::vector<vm::cycles_t> run_ends;
  std::vector<vm::cycles_t> reloads{vm::iwdg().last_reload()};
  int32_t countdown = main_packet_tx_pool_timer;
  while (static_cast<int>(run_ends.size()) < RUNS && !station.reset_happened() && vm::now() < vm::ms(3000000)) {
    station.run_for(vm::ms(500));
    if (main_packet_tx_pool_timer > countdown) {
      run_ends.push_back(vm::now());
    }
    countdown = main_packet_tx_pool_timer;
    if (vm::iwdg().last_reload() != reloads.back()) {
      reloads.push_back(vm::iwdg().last_reload());
    }
  }
  station.run_for(vm::ms(1000));  // the last host frame leaves the line
  ASSERT_FALSE(station.reset_happened());
  ASSERT_EQ(run_ends.size(), static_cast<size_t>(RUNS));

  // The loop reloads the watchdog every 2 s and the scheduler between its
  // reports, so even the longest run (definitions and status, about 7 s)
  // leaves a second to spare at the shortest watchdog period.
  vm::cycles_t longest = 0;
  for (size_t i = 1; i < reloads.size(); ++i) {
    longest = std::max(longest, reloads[i] - reloads[i - 1]);
  }
  EXPECT_LT(longest, WATCHDOG_PERIOD - vm::ms(1000)) << vm::to_seconds(longest) << " s between reloads";

  // Host frames and transmissions in the order they started: a host frame
  // goes before the first keying that found it on the line or received.
  ASSERT_GE(host.received().size(), 1u);
  const sim::KissFrame& position = host.received().front();
  EXPECT_EQ(sim::tnc2_format_frame(position.data.data(), position.data.size()), own_header() + beacon_own_text.text);
  EXPECT_LT(position.at, run_ends.front() - vm::ms(50000)) << "the start-up position comes first";
  std::vector<Report> reports;
  size_t next_host = 1;
  auto add_host_frames_before = [&](const Keying* k) {
    for (; next_host < host.received().size(); ++next_host) {
      if (k != nullptr && !(k->host_frames > next_host || (k->host_busy && k->host_frames == next_host))) {
        return;
      }
      const sim::KissFrame& f = host.received()[next_host];
      ASSERT_EQ(f.command, 0x00);
      const std::string tnc2 = sim::tnc2_format_frame(f.data.data(), f.data.size());
      // The sensors' default weather: 20.2 degC (68 F), 1013.25 hPa, 55.5 %;
      // no wind sensor, no wind.
      EXPECT_EQ(tnc2, own_header() + wx_position.text + ".../...g...t068r...p...P...b10132h55");
      // No byte of this text needs escaping: FEND, command, text, FEND.
      const vm::cycles_t on_line = (f.data.size() + 3) * 10 * vm::CORE_HZ / HOST_BAUD;
      reports.push_back(Report{f.at - on_line, "wx_host", tnc2});
    }
  };
  std::vector<std::vector<uint8_t>> on_air;
  ASSERT_EQ(keyings.size(), radio.bursts().size());
  for (size_t i = 0; i < radio.bursts().size(); ++i) {
    const sim::TxBurst& b = radio.bursts()[i];
    add_host_frames_before(&keyings[i]);
    const std::vector<sim::AirFrame> frames = sim::radio_tx_decode(b);
    EXPECT_EQ(frames.size(), 1u) << "one frame per transmission";
    for (const sim::AirFrame& f : frames) {
      const std::string tnc2 = sim::tnc2_format_frame(f.bytes.data(), f.bytes.size());
      reports.push_back(Report{b.keyed_at, own_report_kind(tnc2), tnc2});
      on_air.push_back(f.bytes);
    }
  }
  add_host_frames_before(nullptr);

  // Each report belongs to the run that ended just after it started.
  std::vector<std::vector<std::string>> kinds(RUNS + 1);
  std::vector<std::vector<std::string>> texts(RUNS + 1);
  for (const Report& r : reports) {
    const auto end = std::lower_bound(run_ends.begin(), run_ends.end(), r.start);
    ASSERT_NE(end, run_ends.end()) << r.tnc2 << " after the last run";
    const size_t run = static_cast<size_t>(end - run_ends.begin()) + 1;
    kinds[run].push_back(r.kind);
    texts[run].push_back(r.tnc2);
  }
  for (int n = 1; n <= RUNS; ++n) {
    EXPECT_EQ(kinds[static_cast<size_t>(n)], own_report_plan(n)) << "run " << n;
  }
  // Run 10: five frames transmitted since reset (the definitions, status
  // and weather of runs 5 and 7), nothing received, the BME280 at 20.2 degC
  // (code 140), the DS18B20 full; no anemometer on this board, so its vane
  // is silent and the wind not available.
  ASSERT_EQ(texts[10].size(), 2u);
  EXPECT_EQ(texts[10][1], own_header() + "T#000,000,005,000,000,140,10010010");
  ASSERT_EQ(texts[45].size(), 1u);
  EXPECT_EQ(texts[45][0], own_header() + beacon_own_text.text);

  // An independent decoder hears exactly these frames in the audio.
  const std::string wav = ::testing::TempDir() + "own_reports.wav";
  sim::WavWriter w;
  ASSERT_TRUE(w.open(wav));
  for (const sim::TxBurst& b : radio.bursts()) {
    w.append(b);
  }
  w.close();
  EXPECT_EQ(atest_frames(wav), on_air);
}

}  // namespace
