// The host link of the whole station on the virtual board. Bursts from the
// host: an APRS client sends several frames at once (a message, its retry, a
// position, a status, a bulletin...); every frame that fits the station's
// buffers goes on air whole and in order, the others are refused whole and
// counted. A frame that lost a byte to a receive overrun is dropped whole and
// counted. Every heard frame whose KISS form the host port can send reaches
// the host; a longer one is counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "main.h"
#include "devices/sampled_audio.h"
#include "devices/station_devices.h"
#include "support/cases.h"
#include "support/ax25_frames.h"
#include "support/station_startup.h"
#include "vm/board.h"
#include "vm/nvic.h"
#include "vm/runner.h"
#include "vm/usart.h"

namespace {

using ::PrintTo;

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
  run_through_startup();  // host reception armed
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
  EXPECT_EQ(kiss10m, r.on_air.size()) << "every host frame put on air is counted once";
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

// --- Overrun -------------------------------------------------------------------

struct OverrunCase {
  const char* name;
  size_t late_at;  // the firmware is late from this byte of the line on, and loses the two after it
  std::vector<int> on_air;  // of the three frames sent
};


class HostOverrun : public ::testing::TestWithParam<OverrunCase> {
 protected:
  void SetUp() override { vm::power_on(); }
};

TEST_P(HostOverrun, FrameThatLostAByteIsDroppedWholeAndCounted) {
  const OverrunCase& c = GetParam();
  vm::Station& station = vm::Station::get();
  sim::StationDevices devices;
  run_through_startup();
  const std::vector<Bytes> frames = {typical_frames()[2], typical_frames()[3], typical_frames()[4]};
  ASSERT_EQ(kiss_wrap(frames[0]).size() + kiss_wrap(frames[1]).size(), 96u + 89u);
  Bytes line;
  for (const Bytes& f : frames) {
    const Bytes k = kiss_wrap(f);
    line.insert(line.end(), k.begin(), k.end());
  }
  vm::UsartModel& port = vm::usart1();
  port.inject(line.data(), line.size());
  while (port.line_backlog() > line.size() - c.late_at) {
    station.run_for(vm::us(50));
  }
  // As a long interrupt of higher priority would hold it off: byte late_at
  // waits in the data register, the next two overrun it.
  NVIC_DisableIRQ(USART1_IRQn);
  station.run_for(port.char_time() * 7 / 2);
  NVIC_EnableIRQ(USART1_IRQn);
  station.run_for(vm::ms(8000));
  ASSERT_FALSE(station.reset_happened());
  EXPECT_EQ(port.overruns(), 2u);

  std::vector<Bytes> expected;
  for (int i : c.on_air) {
    expected.push_back(frames[static_cast<size_t>(i)]);
  }
  std::vector<Bytes> on_air;
  for (sim::AirFrame& f : devices.radio_tx().frames()) {
    on_air.push_back(std::move(f.bytes));
  }
  EXPECT_EQ(on_air, expected);
  EXPECT_EQ(kiss_host_overrun, 1);
  EXPECT_EQ(kiss_host_no_room, 0);
}

// Frames of 96, 89 and 91 bytes as KISS, back to back.
INSTANTIATE_TEST_SUITE_P(
    Line, HostOverrun,
    ::testing::Values(OverrunCase{"HoleInTheFirstFrame", 30, {1, 2}},
                      OverrunCase{"HoleInTheLastFrame", 96 + 89 + 20, {0, 1}},
                      // The byte kept is the first frame's closing FEND; the second
                      // frame lost its opening FEND and command byte.
                      OverrunCase{"FirstBytesOfTheSecondFrameLost", 95, {0, 2}},
                      // Its closing FEND lost, the second frame runs into the third:
                      // one frame with a hole, dropped up to the next FEND.
                      OverrunCase{"ClosingFendOfTheSecondFrameLost", 96 + 87, {0}}),
    case_name);

// --- Heard frames to the host ---------------------------------------------------

TEST(HeardFrameToHost, EveryFrameThePortCanSendArrivesAndLongerOnesAreCounted) {
  vm::power_on();
  vm::Station& station = vm::Station::get();
  sim::StationDevices devices;
  run_through_startup();
  // After the first sensor exchanges: four long frames back to back keep
  // the channel busy longer than an exchange waits.
  station.run_until(vm::now() + vm::ms(1500));
  // 16 bytes of addresses, control and PID: KISS forms of 511 and 512 bytes,
  // and one short frame that grows past the port by its escapes.
  const Bytes fits = sim::afsk_gen::ui_frame({"APRS"}, {"QX4RX"}, {}, ">" + std::string(491, 'a'));
  const Bytes one_over = sim::afsk_gen::ui_frame({"APRS"}, {"QX4RX"}, {}, ">" + std::string(492, 'b'));
  const Bytes escapes = sim::afsk_gen::ui_frame({"APRS"}, {"QX4RX"}, {}, ">" + std::string(250, '\xC0'));
  ASSERT_EQ(kiss_wrap(fits).size(), 511u);
  ASSERT_EQ(kiss_wrap(one_over).size(), 512u);
  sim::afsk_gen::Burst burst;
  burst.frames = {fits, one_over, escapes, fits};
  burst.flags_between = 8;
  sim::SampledAudio audio(sim::afsk_gen::codes(burst, 1000), vm::now() + vm::ms(20));
  devices.radio_in(&audio);
  station.run_until(audio.end() + vm::ms(1500));
  ASSERT_FALSE(station.reset_happened());
  EXPECT_EQ(rx10m, 4);
  std::vector<Bytes> at_host;
  for (const sim::KissFrame& f : devices.host().received()) {
    if (f.data.size() > 400) {
      at_host.push_back(f.data);
    }
  }
  EXPECT_EQ(at_host, (std::vector<Bytes>{fits, fits}));
  EXPECT_EQ(kiss_heard_too_long, 2);
}

}  // namespace
