// velmora-sim --audio-in: the recording plays against virtual time, so a
// reboot picks it up where the radio is, not from the start of the file;
// it starts when the station's receiver first listens, or at --audio-at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace {

std::vector<double> carrier_rises_after(const std::string& output, double after) {
  std::vector<double> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.find("PC8 LED upper (carrier) high") != std::string::npos) {
      const double t = std::strtod(line.c_str(), nullptr);
      if (t > after) {
        out.push_back(t);
      }
    }
  }
  return out;
}

TEST(SimAudioIn, PositionFollowsVirtualTimeAcrossReboots) {
  char pattern[] = "/tmp/velmora-sim-audio-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    std::ofstream text(dir + "/frames.txt");
    for (int i = 0; i < 6; ++i) {
      text << "N0CALL-" << i + 1 << ">APRS:>frame number " << i << "\n";
    }
  }
  const std::string wav = dir + "/frames.wav";
  const std::string bare = dir + "/bare.wav";
  ASSERT_EQ(run_tool("gen_packets -o '" + bare + "' '" + dir + "/frames.txt'").status, 0);
  // After the start-up of the second boot (a reset at 1 s, then 3.3 s).
  ASSERT_EQ(run_tool("sox '" + bare + "' '" + wav + "' pad 4.5 0").status, 0);

  const std::string sim = host_tool("velmora-sim") + " --minutes 0.2 --audio-at 0 --audio-in '" + wav + "'";
  const ToolRun straight = run_tool(sim);
  const ToolRun rebooted = run_tool(sim + " --hardfault-at-ms 1000");
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_EQ(straight.status, 0) << straight.output;
  ASSERT_EQ(rebooted.status, 0) << rebooted.output;
  ASSERT_NE(rebooted.output.find("boot 2"), std::string::npos) << rebooted.output;

  // Frames that start after the second boot light the carrier at the same
  // moments as in the run without a reboot.
  const std::vector<double> expected = carrier_rises_after(straight.output, 4.4);
  ASSERT_GE(expected.size(), 3u) << straight.output;
  EXPECT_EQ(carrier_rises_after(rebooted.output, 4.4), expected) << rebooted.output;
}

// The moment the receiver first listens, printed, is where the recording
// starts: with a reset before it (a hard fault at 1 s), in the boot after.
TEST(SimAudioIn, PlaysFromWhenTheReceiverFirstListens) {
  char pattern[] = "/tmp/velmora-sim-listen-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/frame.txt") << "N0CALL-1>APRS:>at once\n";
  const std::string wav = dir + "/frame.wav";
  ASSERT_EQ(run_tool("gen_packets -o '" + wav + "' '" + dir + "/frame.txt'").status, 0);
  for (const std::string fault : {"", " --hardfault-at-ms 1000"}) {
    const ToolRun run =
        run_tool(host_tool("velmora-sim") + " --no-pins --monitor --minutes 0.2 --audio-in '" + wav + "'" + fault);
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t told = run.output.find(" s  audio-in: " + wav + " plays from here, when the receiver listens");
    ASSERT_NE(told, std::string::npos) << run.output;
    const double listens = std::strtod(run.output.c_str() + run.output.rfind('\n', told) + 1, nullptr);
    EXPECT_GT(listens, fault.empty() ? 2.0 : 3.0) << run.output;
    // gen_packets' frame ends within its first second.
    const size_t heard = run.output.find(" s  heard: ");
    ASSERT_NE(heard, std::string::npos) << run.output;
    const double at = std::strtod(run.output.c_str() + run.output.rfind('\n', heard) + 1, nullptr);
    EXPECT_GT(at, listens) << run.output;
    EXPECT_LT(at, listens + 1.0) << run.output;
    EXPECT_NE(run.output.find("N0CALL-1>APRS:>at once"), std::string::npos) << run.output;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
