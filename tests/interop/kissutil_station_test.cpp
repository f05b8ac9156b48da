// Dire Wolf's kissutil on the virtual board's KISS TCP port: radio audio from
// gen_packets, heard by the whole station, reaches kissutil as the same
// frames; a burst kissutil sends at once goes on air whole.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "support/run_tool.h"
#include "support/subprocess.h"

namespace {

bool wait_for_text(Subprocess& p, const std::string& text, std::chrono::seconds limit) {
  return p.wait_for_output(text, limit);
}

// Starts velmora-sim in real time with the KISS TCP port and returns the port.
std::string start_kiss_tcp(Subprocess& sim) {
  if (!wait_for_text(sim, "kiss-tcp: listening on 127.0.0.1:", std::chrono::seconds(10))) {
    return "";
  }
  const std::string& out = sim.output();
  const size_t at = out.find("127.0.0.1:") + 10;
  return out.substr(at, out.find_first_not_of("0123456789", at) - at);
}

TEST(StationKissutil, GeneratedAudioReachesKissutilAsTheSameFrames) {
  const std::string dir = ::testing::TempDir() + "velmora_kissutil";
  ASSERT_EQ(run_tool("mkdir -p " + dir).status, 0);
  const char* frames[] = {"QX4GEN>APRS,WIDE1-1:>heard by the station", "QX4GEN-9>APRS:!4916.72N/01925.38E>second"};
  {
    std::string text;
    for (const char* f : frames) {
      text += std::string(f) + "\n";
    }
    ASSERT_EQ(run_tool("printf '%s' '" + text + "' > " + dir + "/frames.txt").status, 0);
  }
  // Heard from the end of the station's start-up (3 s in real time for this
  // client), when kissutil is connected.
  ASSERT_EQ(run_tool("gen_packets -r 44100 -o " + dir + "/radio.wav " + dir + "/frames.txt").status, 0);

  Subprocess sim({host_tool("velmora-sim"), "--no-pins", "--minutes", "0.12", "--realtime", "--kiss-tcp", "0",
                  "--audio-in", dir + "/radio.wav"});
  ASSERT_TRUE(sim.started());
  const std::string port = start_kiss_tcp(sim);
  ASSERT_FALSE(port.empty()) << sim.output();

  Subprocess kissutil({"kissutil", "-h", "127.0.0.1", "-p", port});
  ASSERT_TRUE(kissutil.started());
  for (const char* f : frames) {
    EXPECT_TRUE(wait_for_text(kissutil, std::string("[0] ") + f, std::chrono::seconds(15)))
        << "kissutil printed:\n" << kissutil.output() << "\nvelmora-sim printed:\n" << sim.output();
  }
}

// As a new user tries it: a message, its retry, a position, a status, a
// bulletin and an object, handed to kissutil in one file, which it sends at
// once.
TEST(StationKissutil, BurstOfSixFramesGoesOnAirWholeAndInOrder) {
  const std::string dir = ::testing::TempDir() + "velmora_kissutil_burst" + std::to_string(getpid());
  const std::string staged = dir + "_file";
  ASSERT_EQ(run_tool("rm -rf " + dir + " && mkdir -p " + dir).status, 0);
  const std::vector<std::string> frames = {
      "QX4AB-9>APRS,WIDE1-1::QX4XYZ   :Meet you at the club at seven{42",
      "QX4AB-9>APRS,WIDE1-1::QX4XYZ   :Meet you at the club at seven{42",
      "QX4AB-9>APRS,WIDE1-1:!4916.72N/01925.38E>088/036 mobile, monitoring 145.500",
      "QX4AB-9>APRS,WIDE1-1:>Portable station on the hill, 10 W into a vertical",
      "QX4AB-9>APRS,WIDE1-1::BLN1     :Club meeting Friday 19:00, bring a friend",
      "QX4AB-9>APRS,WIDE1-1:;HAMFEST  *221140z4916.72N/01925.38E-Hamfest Saturday",
  };
  std::string text;
  for (const std::string& f : frames) {
    text += f + "\n";
  }
  Subprocess sim({host_tool("velmora-sim"), "--no-pins", "--monitor", "--minutes", "0.25", "--realtime", "--kiss-tcp",
                  "0"});
  ASSERT_TRUE(sim.started());
  const std::string port = start_kiss_tcp(sim);
  ASSERT_FALSE(port.empty()) << sim.output();
  Subprocess kissutil({"kissutil", "-h", "127.0.0.1", "-p", port, "-f", dir});
  ASSERT_TRUE(kissutil.started());
  ASSERT_TRUE(wait_for_text(sim, "kiss-tcp: client connected", std::chrono::seconds(10))) << sim.output();
  // The host reception is armed at the end of the start-up, about a second of
  // first measurements after the station's own position goes to the host.
  ASSERT_TRUE(wait_for_text(sim, " host: ", std::chrono::seconds(10))) << sim.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Written elsewhere and moved in, so kissutil never reads half a file.
  ASSERT_EQ(run_tool("printf '%s' '" + text + "' > " + staged + " && mv " + staged + " " + dir + "/burst").status, 0);
  const auto air_lines = [&] {
    std::vector<std::string> lines;
    for (size_t at = sim.output().find(" air: "); at != std::string::npos; at = sim.output().find(" air: ", at + 1)) {
      lines.push_back(sim.output().substr(at + 6, sim.output().find('\n', at) - at - 6));
    }
    return lines;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  while (air_lines().size() < frames.size() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(air_lines(), frames) << "velmora-sim printed:\n" << sim.output() << "\nkissutil printed:\n"
                                 << kissutil.output();
}

}  // namespace
