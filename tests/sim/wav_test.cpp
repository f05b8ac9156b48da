// Recordings at the radio input: the resampler keeps a tone in the band at
// its level and phase across the whole recording, and levels round as the
// library rounds them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sampled_audio.h"
#include "wav.h"

namespace {

struct Ratio {
  const char* name;
  uint32_t from;
  uint32_t to;
};

class WavResample : public ::testing::TestWithParam<Ratio> {};

// A 1 kHz tone at 0.6 of full scale, long enough for many runs of outputs.
TEST_P(WavResample, KeepsAToneInTheBandAtItsLevelAndPhase) {
  const Ratio r = GetParam();
  constexpr double HZ = 1000;
  constexpr double LEVEL = 0.6 * 32767;
  sim::WavData wav;
  wav.rate = r.from;
  for (uint32_t i = 0; i < r.from / 2; ++i) {
    wav.samples.push_back(static_cast<int16_t>(std::lround(LEVEL * std::sin(2 * M_PI * HZ * i / r.from))));
  }
  const std::vector<int16_t> out = sim::wav_resample(wav, r.to);
  ASSERT_EQ(out.size(), static_cast<size_t>(static_cast<uint64_t>(wav.samples.size() - 1) * r.to / r.from) + 1);
  // Away from the ends, where the kernel runs past the recording.
  const size_t margin = r.to / 500;
  double worst = 0;
  for (size_t i = margin; i + margin < out.size(); ++i) {
    const double expected = LEVEL * std::sin(2 * M_PI * HZ * static_cast<double>(i) / r.to);
    worst = std::max(worst, std::fabs(out[i] - expected));
  }
  // One input sample of lag at 1 kHz would be an error of about 2800.
  EXPECT_LT(worst, 0.01 * LEVEL);
}

INSTANTIATE_TEST_SUITE_P(Rates, WavResample,
                         ::testing::Values(Ratio{"down_44100", 44100, sim::SampledAudio::RATE},
                                           Ratio{"up_9600", 9600, sim::SampledAudio::RATE},
                                           Ratio{"same_38400", 38400, sim::SampledAudio::RATE},
                                           Ratio{"up_22050", 22050, sim::SampledAudio::RATE}),
                         [](const ::testing::TestParamInfo<Ratio>& p) { return std::string(p.param.name); });

TEST(WavLevels, RoundHalfAwayFromZeroAsTheLibrary) {
  for (const double x : {0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                         2047.5, -2048.5, 4095.4999, 32767.5, -32768.5, 1e9 + 0.5, 3.7, -3.7}) {
    EXPECT_EQ(sim::round_half_away(x), std::lround(x)) << x;
  }
}

}  // namespace
