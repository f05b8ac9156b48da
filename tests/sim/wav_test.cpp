// Recordings at the radio input: files read whole across blocks and past a
// streamed size, the resampler keeps a tone in the band at its level and
// phase across the whole recording and gives each output the plain windowed
// sum, and levels round as the library rounds them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "devices/sampled_audio.h"
#include "formats/wav.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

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
                         case_name);

// Output i as the resampler defines it, one tap after the other: the
// windowed sinc around i * from / to, over the samples inside the recording,
// divided by the sum of all taps.
std::vector<int16_t> reference_resample(const sim::WavData& in, uint32_t to) {
  const uint32_t from = in.rate;
  const double cut = std::min({12000.0, 0.5 * to, 0.5 * from}) / from;
  const long half = static_cast<long>(std::ceil(8 / (2 * cut)));
  const long last = static_cast<long>(in.samples.size()) - 1;
  std::vector<int16_t> out;
  for (uint64_t i = 0; i * from <= static_cast<uint64_t>(last) * to; ++i) {
    const long whole = static_cast<long>(i * from / to);
    const double frac = static_cast<double>(i * from % to) / to;
    double acc = 0, weight = 0;
    for (long j = 0; j < 2 * half; ++j) {
      const double t = frac + static_cast<double>(half - 1 - j);
      const double x = M_PI * 2 * cut * t;
      const double h = (x == 0 ? 1.0 : std::sin(x) / x) * (0.5 + 0.5 * std::cos(M_PI * t / half));
      weight += h;
      const long k = whole - half + 1 + j;
      if (k >= 0 && k <= last) {
        acc += h * in.samples[static_cast<size_t>(k)];
      }
    }
    out.push_back(static_cast<int16_t>(std::clamp(std::lround(acc / weight), -32768L, 32767L)));
  }
  return out;
}

class WavResampleSums : public ::testing::TestWithParam<Ratio> {};

// Lengths around the kernel and the blocks the fast loop works in, odd and
// even, of noise over the whole range and of a full-scale square wave, whose
// overshoot is clamped.
TEST_P(WavResampleSums, EveryOutputIsTheWindowedSumInTapOrder) {
  const Ratio c = GetParam();
  std::mt19937 random(c.from ^ c.to);
  for (const size_t length : {1u, 2u, 29u, 64u, 65u, 777u, 3001u, 24011u}) {
    for (const bool square : {false, true}) {
      sim::WavData wav;
      wav.rate = c.from;
      for (size_t k = 0; k < length; ++k) {
        wav.samples.push_back(square ? static_cast<int16_t>((k / 7) % 2 ? 32767 : -32768)
                                     : static_cast<int16_t>(random()));
      }
      const std::vector<int16_t> expected = reference_resample(wav, c.to);
      const std::vector<int16_t> got = sim::wav_resample(wav, c.to);
      ASSERT_EQ(got.size(), expected.size()) << length;
      const auto differ = std::mismatch(got.begin(), got.end(), expected.begin());
      EXPECT_EQ(differ.first, got.end()) << length << (square ? " square" : " noise") << ": output "
                                         << differ.first - got.begin() << " of " << got.size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, WavResampleSums,
                         ::testing::Values(Ratio{"down_44100", 44100, 38400}, Ratio{"down_48000", 48000, 38400},
                                           Ratio{"down_96000", 96000, 38400}, Ratio{"same_38400", 38400, 38400},
                                           Ratio{"up_22050", 22050, 38400}, Ratio{"up_11025", 11025, 38400},
                                           Ratio{"up_8000", 8000, 38400}, Ratio{"up_12800", 12800, 38400},
                                           Ratio{"down_44100_to_9600", 44100, 9600}),
                         case_name);

TEST(WavResampleSums, NothingFromNothing) {
  sim::WavData wav;
  wav.rate = 44100;
  EXPECT_TRUE(sim::wav_resample(wav, 38400).empty());
}

// The header of a mono PCM file at `rate`, `size_field` in the data
// chunk's size.
std::vector<uint8_t> wav_header(uint16_t bits, uint32_t size_field, uint32_t rate = 8000) {
  std::vector<uint8_t> h;
  const auto put = [&](uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) {
      h.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  };
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  put(0xFFFFFFFFu, 4);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(rate, 4);
  put(rate * bits / 8, 4);
  put(bits / 8, 2);
  put(bits, 2);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  put(size_field, 4);
  return h;
}

struct ReadCase {
  const char* name;
  uint16_t bits;
  bool streamed;  // the data size runs past the end of the file
  size_t bytes;   // of samples in the file
};

class WavRead : public ::testing::TestWithParam<ReadCase> {};

// More than one read block, so the samples are decoded across block ends.
TEST_P(WavRead, EverySampleOfTheFile) {
  const ReadCase c = GetParam();
  std::vector<uint8_t> data(c.bytes);
  std::mt19937 random(static_cast<uint32_t>(c.bytes));
  for (uint8_t& b : data) {
    b = static_cast<uint8_t>(random());
  }
  std::vector<uint8_t> file = wav_header(c.bits, c.streamed ? 0xFFFFFFFFu : static_cast<uint32_t>(c.bytes));
  file.insert(file.end(), data.begin(), data.end());
  const std::string path = ::testing::TempDir() + "velmora_wav_read_" + c.name + std::to_string(getpid()) + ".wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
  std::fclose(f);

  sim::WavData wav;
  std::string error;
  ASSERT_TRUE(sim::wav_read(path, wav, error)) << error;
  std::remove(path.c_str());
  EXPECT_EQ(wav.rate, 8000u);
  std::vector<int16_t> expected;
  if (c.bits == 8) {
    for (const uint8_t b : data) {
      expected.push_back(static_cast<int16_t>((b - 128) * 256));
    }
  } else {
    for (size_t k = 0; k + 1 < data.size(); k += 2) {
      expected.push_back(static_cast<int16_t>(data[k] | data[k + 1] << 8));
    }
  }
  EXPECT_EQ(wav.samples, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, WavRead,
                         ::testing::Values(ReadCase{"pcm16", 16, false, 200000},
                                           ReadCase{"pcm8", 8, false, 140001},
                                           ReadCase{"pcm16_streamed_odd_end", 16, true, 131075},
                                           ReadCase{"pcm8_streamed", 8, true, 65537}),
                         case_name);

TEST(WavLevels, RoundHalfAwayFromZeroAsTheLibrary) {
  for (const double x : {0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                         2047.5, -2048.5, 4095.4999, 32767.5, -32768.5, 1e9 + 0.5, 3.7, -3.7}) {
    EXPECT_EQ(sim::round_half_away(x), std::lround(x)) << x;
  }
}

// velmora-decode and velmora-sim read a recording a piece at a time: every
// code, in order or after a jump (a reboot carries on further in), is the
// one the whole file resampled at once gives, across the pieces' edges.
class WavStream : public ::testing::TestWithParam<uint32_t> {};

TEST_P(WavStream, CodesAsTheWholeFileGivesThem) {
  const uint32_t rate = GetParam();
  std::vector<uint8_t> data(static_cast<size_t>(rate) * 2 * 5 + 2 * 321);  // 5.x s, 16-bit
  std::mt19937 random(rate);
  for (size_t k = 0; k + 1 < data.size(); k += 2) {
    const double t = static_cast<double>(k / 2) / rate;
    const int v = static_cast<int>(12000 * std::sin(2 * M_PI * 1200 * t) + static_cast<int>(random() % 4001) - 2000);
    data[k] = static_cast<uint8_t>(v & 0xFF);
    data[k + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  std::vector<uint8_t> file = wav_header(16, static_cast<uint32_t>(data.size()), rate);
  file.insert(file.end(), data.begin(), data.end());
  const std::string path = ::testing::TempDir() + "velmora_wav_stream_" + std::to_string(rate) + "_" +
                           std::to_string(getpid()) + ".wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
  std::fclose(f);

  constexpr double GAIN = 0.7;
  sim::WavData whole;
  std::string error;
  ASSERT_TRUE(sim::wav_read(path, whole, error)) << error;
  const std::vector<uint16_t> expected = sim::wav_codes(whole, GAIN);
  sim::WavFile opened;
  ASSERT_TRUE(opened.open(path, error)) << error;
  std::remove(path.c_str());  // read through the open file from here on
  sim::WavCodeStream stream(opened, GAIN);
  ASSERT_EQ(stream.size(), expected.size());
  std::vector<uint16_t> in_order(stream.size());
  for (size_t n = 0; n < stream.size(); ++n) {
    in_order[n] = stream.at(n);
  }
  EXPECT_EQ(in_order, expected);
  for (const size_t n : {stream.size() - 1, size_t{0}, size_t{76803}, stream.size() / 2, size_t{76799}}) {
    EXPECT_EQ(stream.at(n), expected[n]) << n;
  }
  EXPECT_FALSE(stream.failed());
}

INSTANTIATE_TEST_SUITE_P(Rates, WavStream, ::testing::Values(8000u, 38400u, 44100u, 48000u),
                         [](const auto& p) { return std::to_string(p.param); });

}  // namespace
