// The receive path on the virtual board, from audio at PC1 to the mailbox:
// two frames back to back, and nothing from an hour of junk.
#include "devices/rx_board.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "aprs/ax25.h"
#include "main.h"
#include "devices/station_devices.h"
#include "formats/tnc2.h"
#include "support/draws.h"
#include "vm/board.h"

namespace {

constexpr vm::cycles_t AUDIO_START = vm::ms(10);  // after the receiver has started
constexpr double AMPLITUDE = 1200;                // ADC codes around mid-scale

const sim::afsk_gen::Bytes FIRST =
    sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL", 7}, {{"WIDE1", 1, true}, {"WIDE2", 1}}, "!4903.50N/07201.75W-first");
const sim::afsk_gen::Bytes SECOND =
    sim::afsk_gen::ui_frame({"APZ001"}, {"OTHER", 12}, {}, ">the second frame, right behind");

class RxBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::afsk_gen::Burst burst;
    burst.frames = {FIRST, SECOND};
    burst.flags_between = 1;  // the closing flag of one opens the next
    audio = std::make_unique<sim::SampledAudio>(sim::afsk_gen::codes(burst, AMPLITUDE), AUDIO_START);
    ax25_new_msg_rx_flag = 0;
    devices.radio_in(audio.get());
    sim::rx_board_start();
  }
  static std::string info() {
    return std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len);
  }
  std::unique_ptr<sim::SampledAudio> audio;
  sim::StationDevices devices;
};

// A main loop that takes each frame soon gets both, in order.
TEST_F(RxBoard, BothFramesReachALoopThatKeepsUp) {
  std::vector<std::string> got;
  std::string tnc2;
  while (vm::now() < audio->end() + vm::ms(50)) {
    vm::run_for(vm::ms(1));
    if (sim::rx_board_take(tnc2)) {
      got.push_back(tnc2);
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"N0CALL-7>APRS,WIDE1-1*,WIDE2-1:!4903.50N/07201.75W-first",
                                           "OTHER-12>APZ001:>the second frame, right behind"}));
}

// A loop still busy with the first frame when the second completes: the
// first stays whole (the second is dropped), including what `info` shows.
TEST_F(RxBoard, HeldFrameIsNotOverwrittenByTheNext) {
  while (ax25_new_msg_rx_flag == 0 && vm::now() < audio->end()) {
    vm::run_for(vm::ms(1));
  }
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  const AX25Msg held = ax25_rxed_frame;
  ASSERT_EQ(sim::tnc2_format(held), "N0CALL-7>APRS,WIDE1-1*,WIDE2-1:!4903.50N/07201.75W-first");

  vm::run_until(audio->end() + vm::ms(50));  // the second frame has come and gone
  EXPECT_EQ(main_ax25.frm_len, 0);           // its closing flag has passed the receiver
  EXPECT_EQ(0, std::memcmp(&held, &ax25_rxed_frame, sizeof held));
  EXPECT_EQ(info(), "!4903.50N/07201.75W-first");
  EXPECT_EQ(ax25_rxed_frame.raw_msg_len, static_cast<int16_t>(FIRST.size() + 2));
  EXPECT_EQ(0, std::memcmp(ax25_rxed_frame.raw_data, FIRST.data(), FIRST.size()));
}

// --- Nothing heard from an hour of noise -------------------------------------------

constexpr vm::cycles_t CYCLES_PER_SAMPLE = vm::CORE_HZ / sim::SampledAudio::RATE;
constexpr double FULL_SCALE = 2048;  // ADC codes from mid-scale

// An endless recording made as it plays: one value in codes around
// mid-scale per ADC sample.
class Streamed : public vm::AudioSource {
 public:
  uint16_t sample_at(vm::cycles_t at) override {
    for (const vm::cycles_t n = at / CYCLES_PER_SAMPLE; next_ <= n; ++next_) {
      code_ = sim::SampledAudio::code_of(next());
    }
    return code_;
  }

 protected:
  virtual double next() = 0;

 private:
  vm::cycles_t next_ = 0;
  uint16_t code_ = vm::AUDIO_MID_SCALE;
};

// White noise at a quarter of full scale.
class WhiteNoise : public Streamed {
 protected:
  double next() override { return draws_.normal() * FULL_SCALE / 4; }

 private:
  Draws draws_{1201};
};

// What a transmitter of junk sends: bursts of 1 to 30 flags, then 18 to 330
// random bytes stuffed like a frame but with no FCS that holds, now and then
// a gap; NRZI, continuous-phase Bell 202, under white noise 10 dB down.
class RandomAfsk : public Streamed {
 protected:
  double next() override {
    if (in_bit_ == 0) {
      next_bit();
    }
    in_bit_ = (in_bit_ + 1) % (sim::SampledAudio::RATE / 1200);
    const double noise = draws_.normal() * AMPLITUDE / std::sqrt(2.0) / std::sqrt(10.0);
    if (silent_) {
      return noise;
    }
    phase_ += 6.283185307179586 * (mark_ ? 1200 : 2200) / sim::SampledAudio::RATE;
    return AMPLITUDE * std::sin(phase_) + noise;
  }

 private:
  static constexpr double AMPLITUDE = 0.4 * FULL_SCALE;

  void next_bit() {
    if (queued_.empty()) {
      fill();
    }
    const int b = queued_.back();
    queued_.pop_back();
    silent_ = b < 0;
    if (b == 0) {
      mark_ = !mark_;
    }
  }
  // The next burst, last bit first.
  void fill() {
    std::vector<int> bits;
    for (int f = 1 + draws_.below(30); f > 0; --f) {
      for (int i = 0; i < 8; ++i) {
        bits.push_back((HDLC_FLAG >> i) & 1);
      }
    }
    int ones = 0;
    for (int n = 8 * (18 + draws_.below(313)); n > 0; --n) {
      const int b = draws_.below(2);
      bits.push_back(b);
      ones = b != 0 ? ones + 1 : 0;
      if (ones == 5) {
        bits.push_back(0);
        ones = 0;
      }
    }
    if (draws_.uniform() < 0.2) {
      bits.insert(bits.end(), static_cast<size_t>(12 + draws_.below(588)), -1);
    }
    queued_.assign(bits.rbegin(), bits.rend());
  }

  Draws draws_{1202};
  std::vector<int> queued_;
  int in_bit_ = 0;
  bool mark_ = true;
  bool silent_ = false;
  double phase_ = 0;
};

// An hour of each through the real sampling interrupt, the receiver and the
// main loop's repair: no frame at all. (Dire Wolf's atest -F 1 delivers
// none on an hour of either; tools/bench-rx --false-frames counts both.)
class RxBoardLongRun : public ::testing::TestWithParam<const char*> {};

TEST_P(RxBoardLongRun, NoFrameFromAnHourOfJunk) {
  std::unique_ptr<Streamed> junk;
  if (std::string(GetParam()) == "WhiteNoise") {
    junk = std::make_unique<WhiteNoise>();
  } else {
    junk = std::make_unique<RandomAfsk>();
  }
  sim::StationDevices devices;
  devices.radio_in(junk.get());
  sim::rx_board_start();
  ax25_new_msg_rx_flag = 0;
  std::vector<std::string> heard;
  int repairs_tried = 0;
  std::string tnc2;
  while (vm::now() < vm::ms(3600 * 1000)) {
    vm::run_for(vm::ms(1));
    const uint8_t done = main_ax25.repair_done;
    if (sim::rx_board_take(tnc2)) {
      heard.push_back(tnc2);
    }
    repairs_tried += main_ax25.repair_done != done ? 1 : 0;
  }
  EXPECT_EQ(heard, std::vector<std::string>{});
  // The junk that looks like frames was all tried.
  if (std::string(GetParam()) == "RandomAfsk") {
    EXPECT_GT(repairs_tried, 1000);
  }
  std::printf("%s: %d damaged frames tried\n", GetParam(), repairs_tried);
}

INSTANTIATE_TEST_SUITE_P(Junk, RxBoardLongRun, ::testing::Values("WhiteNoise", "RandomAfsk"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
