// Radio audio from Dire Wolf's gen_packets, heard by the whole station on the
// virtual board, reaches Dire Wolf's kissutil over the KISS TCP port as the
// same frames.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/run_tool.h"
#include "support/subprocess.h"

namespace {

bool wait_for_text(Subprocess& p, const std::string& text, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p.output().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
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
  // Three seconds of silence first, so that kissutil is connected when the
  // frames are heard (the station runs in real time for this client).
  ASSERT_EQ(run_tool("gen_packets -r 44100 -o " + dir + "/raw.wav " + dir + "/frames.txt").status, 0);
  ASSERT_EQ(run_tool("sox " + dir + "/raw.wav " + dir + "/radio.wav pad 3 0").status, 0);

  Subprocess sim({host_tool("velmora-sim"), "--no-pins", "--minutes", "0.12", "--realtime", "--kiss-tcp", "0",
                  "--audio-in", dir + "/radio.wav"});
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(wait_for_text(sim, "kiss-tcp: listening on 127.0.0.1:", std::chrono::seconds(10))) << sim.output();
  const std::string& out = sim.output();
  const size_t at = out.find("127.0.0.1:") + 10;
  const std::string port = out.substr(at, out.find_first_not_of("0123456789", at) - at);

  Subprocess kissutil({"kissutil", "-h", "127.0.0.1", "-p", port});
  ASSERT_TRUE(kissutil.started());
  for (const char* f : frames) {
    EXPECT_TRUE(wait_for_text(kissutil, std::string("[0] ") + f, std::chrono::seconds(15)))
        << "kissutil printed:\n" << kissutil.output() << "\nvelmora-sim printed:\n" << sim.output();
  }
}

}  // namespace
