// The audio level shown for a heard frame: the span of the readings peak
// to peak (100 for half the ADC's range) and each tone's amplitude on the
// same scale, over the readings of the frame alone.
#include "devices/audio_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/sampled_audio.h"

namespace {

constexpr vm::cycles_t READING = vm::CORE_HZ / sim::SampledAudio::RATE;
constexpr long READINGS_PER_BIT = sim::SampledAudio::RATE / 1200;
constexpr vm::cycles_t FRAME_FROM = vm::ms(500), FRAME_TO = vm::ms(1500);

// Silence, then a second of a frame's tones from FRAME_FROM, then silence:
// runs of one to six bits of each tone, as NRZI makes them, in continuous
// phase; `mark` and `space` are the tones' amplitudes in ADC codes. Keeps
// what it gave.
class Frame : public vm::AudioSource {
 public:
  Frame(double mark, double space) : mark_(mark), space_(space) {}
  uint16_t sample_at(vm::cycles_t at) override {
    double level = 0;
    if (at >= FRAME_FROM && at < FRAME_TO) {
      const long bit = static_cast<long>((at - FRAME_FROM) / READING) / READINGS_PER_BIT;
      const bool mark = (bit / (1 + bit % 6)) % 2 == 0;
      phase_ += 2 * M_PI * (mark ? 1200.0 : 2200.0) / sim::SampledAudio::RATE;
      level = (mark ? mark_ : space_) * std::sin(phase_);
    }
    given.push_back(sim::SampledAudio::code_of(level));
    return given.back();
  }
  std::vector<uint16_t> given;

 private:
  double mark_, space_, phase_ = 0;
};

struct LevelCase {
  const char* name;
  double mark, space;  // codes
  sim::AudioLevel expected;
};

class AudioLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(AudioLevel, OfTheFrameAlone) {
  const LevelCase& c = GetParam();
  Frame frame(c.mark, c.space);
  sim::AudioLevelMeter meter(frame);
  std::vector<uint16_t> read;
  for (vm::cycles_t at = 0; at < vm::ms(2000); at += READING) {
    read.push_back(meter.sample_at(at));
  }
  EXPECT_EQ(read, frame.given) << "the readings pass through unchanged";
  const sim::AudioLevel got = meter.level(FRAME_FROM, FRAME_TO);
  EXPECT_NEAR(got.level, c.expected.level, 2) << sim::audio_level_text(got);
  EXPECT_NEAR(got.mark, c.expected.mark, 2) << sim::audio_level_text(got);
  EXPECT_NEAR(got.space, c.expected.space, 2) << sim::audio_level_text(got);
  EXPECT_EQ(sim::audio_level_text(meter.level(0, FRAME_FROM - READING)), "level 0 (mark 0 / space 0)")
      << "the silence before";
}

INSTANTIATE_TEST_SUITE_P(
    Audio, AudioLevel,
    ::testing::Values(
        // A quarter of full swing each way, as gen_packets writes: Dire Wolf shows 50(25/25).
        LevelCase{"Flat", 512, 512, {50, 25, 25}},
        // Speaker audio: the receiver's de-emphasis leaves space at half of mark.
        LevelCase{"DeEmphasised", 512, 256, {50, 25, 13}},
        LevelCase{"PreEmphasised", 256, 512, {50, 13, 25}},
        LevelCase{"Quiet", 51.2, 51.2, {5, 3, 3}},
        // Full swing: the level reaches 200.
        LevelCase{"FullScale", 2047, 2047, {200, 100, 100}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AudioLevelText, AsSoundcardModemsShowIt) {
  EXPECT_EQ(sim::audio_level_text({48, 26, 22}), "level 48 (mark 26 / space 22)");
}

// Flags, addresses, control and PID, the information, the FCS: at 1200 bit/s.
TEST(FrameAirTime, FromFlagToFlag) {
  AX25Msg msg{};
  msg.rpt_cnt = 1;
  msg.len = 10;
  const vm::cycles_t bytes = 1 + 7 * 3 + 2 + 10 + 2 + 1;
  EXPECT_EQ(sim::frame_air_time(msg), bytes * 8 * vm::CORE_HZ / 1200);
}

}  // namespace
