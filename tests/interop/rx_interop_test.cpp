// Independent audio: Dire Wolf's gen_packets makes the recordings, the
// station's receive path (velmora-decode, through the sampling interrupt on
// the virtual board) with each demodulator must hear exactly those frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cases.h"
#include "support/run_tool.h"

namespace {

using ::PrintTo;

class RxInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-rx-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> decode(const std::string& wav, const std::string& options = "") {
    // The frames alone: their levels and the count go to standard error.
    const ToolRun run = run_tool(host_tool("velmora-decode") + " " + options + " '" + wav + "'", Stderr::LeftOut);
    EXPECT_EQ(run.status, 0) << run.output;
    return lines(run.output);
  }
  std::string dir;
};

// gen_packets keeps each line's newline in the information field; Dire Wolf
// shows it as <0x0a>, and a path keeps one `*`, after the last repeated entry.
TEST_F(RxInterop, GeneratedFramesDecodeToTheirText) {
  const std::vector<std::string> sent = {
      "N0CALL>APRS:>status text",
      "N0CALL-7>APDW12,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-Test 123",
      "KB1ABC-15>CQ,RELAY*,WIDE2-2:Hello {~} world|",
      "DIGI1>BEACON,WIDE1*,WIDE2*,WIDE3:two repeated",
      "W1AW>ID,WIDE1,WIDE2*:ctl<0x0d>end with ~~~ and \x7F-less text",
      "AB1CDE-9>APZ123,A1-1,A2-2,A3-3,A4-4,A5-5,A6-6,A7-7,A8-8:eight in the path",
  };
  const std::vector<std::string> expected = {
      "N0CALL>APRS:>status text<0x0a>",
      "N0CALL-7>APDW12,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-Test 123<0x0a>",
      "KB1ABC-15>CQ,RELAY*,WIDE2-2:Hello {~} world|<0x0a>",
      "DIGI1>BEACON,WIDE1,WIDE2*,WIDE3:two repeated<0x0a>",
      "W1AW>ID,WIDE1,WIDE2*:ctl<0x0d>end with ~~~ and <0x7f>-less text<0x0a>",
      "AB1CDE-9>APZ123,A1-1,A2-2,A3-3,A4-4,A5-5,A6-6,A7-7,A8-8:eight in the path<0x0a>",
  };
  {
    std::ofstream text(dir + "/frames.txt");
    for (const std::string& s : sent) {
      text << s << "\n";
    }
  }
  for (const char* demod : {"correlator", "balanced"}) {
    for (const char* rate : {"44100", "22050", "9600", "48000"}) {
      const std::string wav = dir + "/frames-" + rate + ".wav";
      const ToolRun gen = run_tool("gen_packets -r " + std::string(rate) + " -o '" + wav + "' '" + dir + "/frames.txt'");
      ASSERT_EQ(gen.status, 0) << gen.output;
      EXPECT_EQ(decode(wav, std::string("--demod ") + demod), expected) << demod << ", " << rate << " Hz";
    }
    // 8-bit audio at a quarter of the level, brought back with the gain.
    const std::string quiet = dir + "/frames-8bit.wav";
    ASSERT_EQ(run_tool("gen_packets -8 -a 12 -o '" + quiet + "' '" + dir + "/frames.txt'").status, 0);
    EXPECT_EQ(decode(quiet, std::string("--gain 4 --demod ") + demod), expected) << demod;
  }
}

// The built-in noise ladder (100 frames under rising noise) as radios
// deliver it: each demodulator keeps a floor a little below what it decodes,
// hears each frame once and hears nothing that was not sent.
struct Ladder {
  const char* name;
  const char* demod;
  const char* gen_options;  // gen_packets
  const char* effect;       // sox, empty: none
  size_t floor;
};

class RxLadder : public RxInterop, public ::testing::WithParamInterface<Ladder> {};

TEST_P(RxLadder, KeepsItsFloorAndHearsOnlyWhatWasSent) {
  const Ladder c = GetParam();
  std::string wav = dir + "/ladder.wav";
  const ToolRun gen = run_tool(std::string("gen_packets -n 100 ") + c.gen_options + " -o '" + wav + "'");
  ASSERT_EQ(gen.status, 0) << gen.output;
  if (c.effect[0] != '\0') {
    const std::string shaped = dir + "/shaped.wav";
    ASSERT_EQ(run_tool("sox -R '" + wav + "' '" + shaped + "' " + c.effect).status, 0);
    wav = shaped;
  }
  const std::vector<std::string> got = decode(wav, std::string("--demod ") + c.demod);
  const std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());  // each frame once
  EXPECT_GE(distinct.size(), c.floor);
  for (const std::string& line : got) {
    EXPECT_EQ(line.rfind("WB2OSZ-15>TEST:,The quick brown fox jumps over the lazy dog!  0", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 8), " of 0100") << line;
  }
}

// Floors: the correlator's as it always was; the balanced receiver's (with
// its repair of damaged frames) a few frames below the 80 (flat), 80
// (de-emphasised), 83 (1 % slow) and 83 (1 % fast) it decodes.
INSTANTIATE_TEST_SUITE_P(
    Demods, RxLadder,
    ::testing::Values(Ladder{"correlator_flat", "correlator", "", "", 55},
                      Ladder{"balanced_flat", "balanced", "", "", 76},
                      Ladder{"balanced_deemphasised", "balanced", "", "lowpass -1 212 gain -n -1", 76},
                      Ladder{"balanced_rate_slow", "balanced", "-b 1188", "", 79},
                      Ladder{"balanced_rate_fast", "balanced", "-b 1212", "", 78}),
    case_name);

TEST_F(RxInterop, BadFilesAreRefused) {
  std::ofstream(dir + "/not.wav") << "RIFF....WAVEjunk";
  EXPECT_NE(run_tool(host_tool("velmora-decode") + " '" + dir + "/not.wav'").status, 0);
  EXPECT_NE(run_tool(host_tool("velmora-decode") + " '" + dir + "/missing.wav'").status, 0);
  const std::string stereo = dir + "/stereo.wav";
  ASSERT_EQ(run_tool("gen_packets -2 -o '" + stereo + "'").status, 0);
  const ToolRun run = run_tool(host_tool("velmora-decode") + " '" + stereo + "'");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("mono"), std::string::npos) << run.output;
}

TEST_F(RxInterop, UnknownDemodulatorIsRefused) {
  const std::string wav = dir + "/one.wav";
  ASSERT_EQ(run_tool("gen_packets -o '" + wav + "'").status, 0);
  const ToolRun run = run_tool(host_tool("velmora-decode") + " --demod pll '" + wav + "'");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("unknown demodulator pll"), std::string::npos) << run.output;
  EXPECT_NE(run_tool(host_tool("velmora-decode") + " '" + wav + "' --demod").status, 0);
}

}  // namespace
