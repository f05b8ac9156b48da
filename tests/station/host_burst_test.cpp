// Bursts from the host: an APRS client sends several frames at once (a
// message, its retry, a position, a status, a bulletin...). Every frame that
// fits the station's buffers goes on air whole and in order; the others are
// refused whole and counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "afsk_gen.h"
#include "main.h"
#include "station_devices.h"
#include "support/ax25_frames.h"
#include "vm/board.h"
#include "vm/runner.h"
#include "vm/usart.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ten frames of the kinds and lengths an APRS client sends, via WIDE1-1,WIDE2-1
// (KISS lengths about 60 to 100 bytes).
std::vector<Bytes> typical_frames() {
  const char* infos[] = {
      ":QX4XYZ   :Meet you at the club at seven, bring the antenna{42",
      ":QX4XYZ   :Meet you at the club at seven, bring the antenna{42",
      "!4916.72N/01925.38E>088/036/A=001234 mobile, monitoring 145.500",
      ">Portable station on the hill, 10 W into a vertical, QRV",
      ":BLN1     :Club meeting Friday 19:00, bring a friend along",
      "@221140z4916.72N/01925.38E_090/005g010t041r000p000P000h80b10132",
      ";HAMFEST  *221140z4916.72N/01925.38E-Hamfest Saturday 09:00",
      "T#123,111,222,033,044,055,10101010 station telemetry values",
      ":QX4ABC   :ack17",
      ")AIDSTN!4916.72N/01925.38E+First aid station at the north gate",
  };
  std::vector<Bytes> frames;
  for (const char* info : infos) {
    frames.push_back(sim::afsk_gen::ui_frame({"APRS"}, {"QX4AB", 9}, {{"WIDE1", 1}, {"WIDE2", 1}}, info));
  }
  return frames;
}

struct BurstResult {
  std::vector<Bytes> on_air;
  uint16_t refused = 0;
};

// Boots the station, then puts `frames` on the host line back to back, as a
// client that does not wait, and lets the station send what it took.
BurstResult run_burst(const std::vector<Bytes>& frames) {
  vm::Station& station = vm::Station::get();
  sim::StationDevices devices;
  station.run_for(vm::ms(2000));  // start-up done, host reception armed
  Bytes line;
  for (const Bytes& f : frames) {
    const Bytes k = kiss_wrap(f);
    line.insert(line.end(), k.begin(), k.end());
  }
  vm::usart1().inject(line.data(), line.size());
  station.run_for(vm::ms(2000 + 1500 * frames.size()));
  EXPECT_FALSE(station.reset_happened());
  BurstResult r;
  for (sim::AirFrame& f : devices.radio_tx().frames()) {
    r.on_air.push_back(std::move(f.bytes));
  }
  r.refused = kiss_host_no_room;
  return r;
}

// True when `part` is `all` with some elements left out, the rest in order.
bool is_subsequence(const std::vector<Bytes>& part, const std::vector<Bytes>& all) {
  size_t i = 0;
  for (const Bytes& b : all) {
    if (i < part.size() && part[i] == b) {
      ++i;
    }
  }
  return i == part.size();
}

class HostBurst : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { vm::power_on(); }
};

// What the station's buffers hold at once: the frame on air, one waiting
// unescaped for the transmitter, and the host port's receive ring.
TEST_P(HostBurst, FramesThatFitGoOnAirWholeInOrderAndTheRestAreCounted) {
  const int count = GetParam();
  std::vector<Bytes> frames = typical_frames();
  frames.resize(static_cast<size_t>(count));
  const BurstResult r = run_burst(frames);
  std::printf("burst of %2d frames: %2zu on air, %2u refused\n", count, r.on_air.size(), r.refused);

  EXPECT_TRUE(is_subsequence(r.on_air, frames)) << "a frame went on air cut, changed or out of order";
  EXPECT_EQ(r.on_air.size() + r.refused, frames.size()) << "a frame was lost without being counted";
  // A message, its retry, a position, a status and a bulletin, and one more,
  // are what the buffers must take.
  if (count <= 6) {
    EXPECT_EQ(r.on_air, frames);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostBurst, ::testing::Range(2, 11),
                         [](const ::testing::TestParamInfo<int>& p) { return "Of" + std::to_string(p.param); });

}  // namespace
