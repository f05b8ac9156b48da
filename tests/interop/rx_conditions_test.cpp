// The receiver under what radios deliver beyond the noise ladder: white
// noise on short and long frames, de-emphasised audio under noise, clipped
// noisy audio, clicks, an SSB filter tuned right and off, a low-pass tilt,
// frames right after an overload. Dire Wolf's gen_packets makes the frames
// and sox shapes them; noise, clicks, clipping and the overload are added
// here from fixed seeds. The station's own receive path (ADC, the real
// sampling interrupt, the demodulator, the AX.25 receiver and the main
// loop's repair) must keep a floor a little below what it hears, and hear
// nothing that was not sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "aprs/ax25.h"
#include "devices/rx_board.h"
#include "devices/sampled_audio.h"
#include "devices/station_devices.h"
#include "formats/wav.h"
#include "support/cases.h"
#include "support/draws.h"
#include "support/run_tool.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double RATE = sim::SampledAudio::RATE;
constexpr double FULL_SCALE = 2048;  // ADC codes from mid-scale

// Distinct frames of 10 to 40, or 180 to 250, characters of text.
std::vector<std::string> traffic(bool long_frames, uint64_t seed) {
  static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz0123456789.,-";
  Draws d(seed);
  std::vector<std::string> lines;
  for (int n = 0; n < 50; ++n) {
    std::string info = ">" + std::to_string(n) + " ";
    const int len = long_frames ? 180 + d.below(71) : 10 + d.below(31);
    while (static_cast<int>(info.size()) < len) {
      info += LETTERS[d.below(sizeof LETTERS - 1)];
    }
    lines.push_back("QX" + std::to_string(n % 10) + "AB-" + std::to_string(1 + n % 15) + ">APRS,WIDE1-1:" + info);
  }
  return lines;
}

struct Condition {
  const char* name;
  const char* frames;  // "ladder" (gen_packets -n 100), "short" or "long" (50 frames)
  const char* gen;     // further gen_packets options
  const char* effect;  // sox effect on the audio, "" none
  double snr_db;       // white noise this far below the signal, NAN none
  double clicks;       // clicks a second
  double clip_gain;    // gain, then clamped to full scale; 0 none
  bool overload;       // half a second of a full-scale square before each frame
  size_t floor;
};

using ::PrintTo;

class RxConditions : public ::testing::TestWithParam<Condition> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-rxc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // The audio as ADC codes at the sampling rate, and the frames sent.
  std::vector<uint16_t> make_audio(const Condition& c, std::set<std::string>& sent) {
    std::string wav = dir + "/frames.wav";
    std::string gen = std::string("gen_packets ") + c.gen + " -o '" + wav + "'";
    if (std::string(c.frames) == "ladder") {
      gen += " -n 100";
      for (int n = 1; n <= 100; ++n) {
        char line[96];
        std::snprintf(line, sizeof line, "WB2OSZ-15>TEST:,The quick brown fox jumps over the lazy dog!  %04d of 0100", n);
        sent.insert(line);
      }
    } else {
      std::ofstream text(dir + "/frames.txt");
      for (const std::string& line : traffic(std::string(c.frames) == "long", 1200)) {
        text << line << "\n";
        sent.insert(line + "<0x0a>");  // gen_packets keeps the newline
      }
      gen += " '" + dir + "/frames.txt'";
    }
    const ToolRun g = run_tool(gen);
    EXPECT_EQ(g.status, 0) << g.output;
    if (c.effect[0] != '\0') {
      const std::string shaped = dir + "/shaped.wav";
      const ToolRun s = run_tool("sox -R '" + wav + "' '" + shaped + "' " + c.effect);
      EXPECT_EQ(s.status, 0) << s.output;
      wav = shaped;
    }
    sim::WavData data;
    std::string error;
    EXPECT_TRUE(sim::wav_read(wav, data, error)) << error;
    std::vector<uint16_t> codes = sim::wav_codes(data, 1.0);
    std::vector<double> x(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
      x[i] = static_cast<double>(codes[i]) - vm::AUDIO_MID_SCALE;
    }
    Draws draws(77);
    if (!std::isnan(c.snr_db)) {
      double power = 0;
      for (const double v : x) {
        power += v * v / static_cast<double>(x.size());
      }
      const double sigma = std::sqrt(power) / std::pow(10.0, c.snr_db / 20);
      for (double& v : x) {
        v = 0.5 * (v + sigma * draws.normal());  // halved, so that little clips
      }
    }
    if (c.clicks > 0) {
      for (double& v : x) {
        v *= 0.5;
      }
      // A spike of either sign up to full scale ringing down within a
      // millisecond, as ignition or switching makes them.
      for (size_t i = 0; i < x.size(); ++i) {
        if (draws.uniform() >= c.clicks / RATE) {
          continue;
        }
        const double amplitude = (0.3 + 0.7 * draws.uniform()) * (draws.uniform() < 0.5 ? -1 : 1) * FULL_SCALE;
        for (size_t k = 0; k < static_cast<size_t>(0.002 * RATE) && i + k < x.size(); ++k) {
          const double t = static_cast<double>(k) / RATE;
          x[i + k] += amplitude * std::exp(-t / 0.0003) * std::cos(2 * PI * 3000 * t);
        }
      }
    }
    if (c.clip_gain > 0) {
      for (double& v : x) {
        v = std::clamp(v * c.clip_gain, -FULL_SCALE, FULL_SCALE);
      }
    }
    std::vector<double> out;
    if (c.overload) {
      // Before each transmission (after each gap of silence), half a second
      // of a full-scale square wave, at a frequency of its own.
      static const double HZ[] = {400, 700, 1000, 1200, 1500, 1800, 2200, 2600};
      int bursts = 0;
      size_t quiet = 0;
      for (size_t i = 0; i < x.size(); ++i) {
        quiet = std::abs(x[i]) < 8 ? quiet + 1 : 0;
        if (quiet == static_cast<size_t>(0.01 * RATE) || i == 0) {
          const double hz = HZ[bursts++ % 8];
          for (size_t k = 0; k < static_cast<size_t>(0.5 * RATE); ++k) {
            out.push_back(std::fmod(k * hz / RATE, 1.0) < 0.5 ? FULL_SCALE : -FULL_SCALE);
          }
        }
        out.push_back(x[i]);
      }
    } else {
      out = std::move(x);
    }
    std::vector<uint16_t> result;
    for (const double v : out) {
      result.push_back(sim::SampledAudio::code_of(v));
    }
    return result;
  }

  // What the station hears: each frame the main loop finds in the mailbox,
  // repaired ones included.
  static std::vector<std::string> hear(std::vector<uint16_t> codes) {
    sim::SampledAudio source(std::move(codes), vm::ms(10));
    sim::StationDevices devices;
    devices.radio_in(&source);
    sim::rx_board_start();
    ax25_new_msg_rx_flag = 0;
    std::vector<std::string> heard;
    std::string tnc2;
    while (vm::now() < source.end() + vm::ms(100)) {
      vm::run_for(vm::ms(1));
      if (sim::rx_board_take(tnc2)) {
        heard.push_back(tnc2);
      }
    }
    return heard;
  }

  std::string dir;
};

TEST_P(RxConditions, KeepsItsFloorAndHearsOnlyWhatWasSent) {
  const Condition c = GetParam();
  std::set<std::string> sent;
  const std::vector<std::string> heard = hear(make_audio(c, sent));
  std::set<std::string> distinct;
  for (const std::string& line : heard) {
    EXPECT_TRUE(sent.count(line) == 1) << "never sent: " << line;
    EXPECT_TRUE(distinct.insert(line).second) << "heard twice: " << line;
  }
  EXPECT_GE(distinct.size(), c.floor);
  std::printf("%s: %zu of %zu\n", c.name, distinct.size(), sent.size());
}

// Floors a few frames below what the balanced receiver hears (of 50 short
// or long frames, of the ladder's 100): 50, 22 and 39 under noise, 50
// de-emphasised, 50 clipped, 48 with clicks, 82, 75 and 70 through the SSB
// filter, 83 tilted, 50 after an overload. Tuned 100 Hz low, the SSB
// audio takes the emphasis now and then and hears a few frames fewer than
// without it.
constexpr double NONE = NAN;
constexpr const char* SSB = "highpass 300 highpass 300 lowpass 2700 lowpass 2700 gain -n -1";
INSTANTIATE_TEST_SUITE_P(
    Audio, RxConditions,
    ::testing::Values(Condition{"ShortFramesMinus2dB", "short", "", "", -2, 0, 0, false, 47},
                      Condition{"ShortFramesMinus4dB", "short", "", "", -4, 0, 0, false, 16},
                      Condition{"LongFramesMinus2dB", "long", "", "", -2, 0, 0, false, 33},
                      Condition{"DeemphasisedUnderNoise", "short", "", "lowpass -1 212 gain -n -1", 0, 0, 0, false, 45},
                      Condition{"NoisyAndClipped", "short", "", "", -1, 0, 10, false, 47},
                      Condition{"Clicks", "short", "", "", NONE, 10, 0, false, 45},
                      Condition{"SsbFilter", "ladder", "", SSB, NONE, 0, 0, false, 78},
                      Condition{"SsbTuned100HzHigh", "ladder", "-m 1300 -s 2300", SSB, NONE, 0, 0, false, 70},
                      Condition{"SsbTuned100HzLow", "ladder", "-m 1100 -s 2100", SSB, NONE, 0, 0, false, 64},
                      Condition{"TiltedByALowPass", "ladder", "", "lowpass 1800 gain -n -1", NONE, 0, 0, false, 79},
                      Condition{"AfterOverload", "short", "", "", NONE, 0, 0, true, 48}),
    case_name);

}  // namespace
