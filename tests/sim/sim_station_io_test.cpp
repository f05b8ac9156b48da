// velmora-sim's file options end to end: KISS frames from a file go on air,
// the recorded audio decodes (by atest and by a second virtual station) to
// exactly those frames, and the monitor and --kiss-out show what the host got.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/kiss_host.h"
#include "station_config.h"
#include "support/ax25_frames.h"
#include "support/monitor.h"
#include "support/run_tool.h"
#include "formats/tnc2.h"

namespace {

const std::string SIM = host_tool("velmora-sim") + " --no-pins";

std::string tnc2(const std::vector<uint8_t>& frame) { return sim::tnc2_format_frame(frame.data(), frame.size()); }

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<sim::KissFrame> deframe(const std::vector<uint8_t>& stream) {
  sim::KissDeframer d;
  std::vector<sim::KissFrame> frames;
  sim::KissFrame f;
  for (uint8_t b : stream) {
    if (d.push(b, 0, f)) {
      frames.push_back(f);
    }
  }
  return frames;
}

class SimStationIo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> stream;
    for (const auto& f : frames) {
      const std::vector<uint8_t> k = kiss_wrap(f);
      stream.insert(stream.end(), k.begin(), k.end());
    }
    std::ofstream(kiss_in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
  }
  // Per test: the tests run in parallel processes.
  std::string file(const char* name) const {
    return ::testing::TempDir() + "sim_io_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           name;
  }
  // The start-up position frame, as the monitor prints it.
  static bool is_position(const std::string& text) {
    return text.rfind(std::string(_CALL) + ">QKVTRM,WIDE1-1:=", 0) == 0 &&
           text.find(_COMMENT) != std::string::npos;
  }

  const std::vector<std::vector<uint8_t>> frames = {
      ax25_frame("QX4AB", "APRS", {'>', 'o', 'n', 'e'}),
      ax25_frame("QX4AB", "APRS", {'t', 0xC0, 'w', 0xDB, 'o', 0xC0}),  // escaped in the KISS file
  };
  const std::string kiss_in = file("in.kiss");
};

TEST_F(SimStationIo, KissFileGoesOnAirAndTheMonitorShowsBothSides) {
  const std::string wav = file("out.wav"), kiss_out = file("out.kiss");
  const ToolRun run = run_tool(SIM + " --minutes 0.1 --monitor --kiss-in " + kiss_in + " --kiss-out " + kiss_out +
                               " --audio-out " + wav);
  ASSERT_EQ(run.status, 0) << run.output;

  EXPECT_EQ(atest_frames(wav), frames);
  std::string decoded;
  for (const auto& f : frames) {
    decoded += tnc2(f) + "\n";
  }
  EXPECT_EQ(run_tool(host_tool("velmora-decode") + " " + wav, Stderr::LeftOut).output, decoded);
  const std::vector<std::string> air = monitor_lines(run.output, "air:");
  ASSERT_EQ(air.size(), frames.size()) << run.output;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(air[i], tnc2(frames[i]));
  }
  const std::vector<std::string> host = monitor_lines(run.output, "host:");
  ASSERT_EQ(host.size(), 1u) << run.output;
  EXPECT_TRUE(is_position(host[0])) << host[0];

  // --kiss-out: the very bytes to the host, one KISS data frame.
  const std::vector<sim::KissFrame> to_host = deframe(read_bytes(kiss_out));
  ASSERT_EQ(to_host.size(), 1u);
  EXPECT_EQ(to_host[0].command, 0x00);
  EXPECT_EQ(tnc2(to_host[0].data), host[0]);
}

// A reset part-way: the WAV file and --kiss-out span both boots, and no
// frame of the file is sent twice.
TEST_F(SimStationIo, OutputsSpanBootsAndInputIsNotRepeated) {
  const std::string wav = file("boots.wav"), kiss_out = file("boots.kiss");
  // Both frames are on air by 6 s (after the 3.3 s start-up); the second
  // boot's start-up ends by 11.5 s.
  const ToolRun run = run_tool(SIM + " --minutes 0.25 --hardfault-at-ms 8000 --kiss-in " + kiss_in + " --kiss-out " +
                               kiss_out + " --audio-out " + wav);
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_NE(run.output.find("after 2 boots"), std::string::npos) << run.output;
  EXPECT_EQ(atest_frames(wav), frames);
  const std::vector<sim::KissFrame> to_host = deframe(read_bytes(kiss_out));
  ASSERT_EQ(to_host.size(), 2u);
  for (const sim::KissFrame& f : to_host) {
    EXPECT_TRUE(is_position(tnc2(f.data))) << tnc2(f.data);
  }
}

// One virtual station's transmission as another's radio audio, as it is:
// the recording plays once the second station's receiver listens.
TEST_F(SimStationIo, SecondStationHearsTheFirst) {
  const std::string wav = file("loop.wav");
  const ToolRun first = run_tool(SIM + " --minutes 0.1 --kiss-in " + kiss_in + " --audio-out " + wav);
  ASSERT_EQ(first.status, 0) << first.output;
  const ToolRun second = run_tool(SIM + " --minutes 0.15 --monitor --audio-in " + wav);
  ASSERT_EQ(second.status, 0) << second.output;
  const std::vector<std::string> host = monitor_lines(second.output, "host:");
  ASSERT_EQ(host.size(), 1 + frames.size()) << second.output;
  EXPECT_TRUE(is_position(host[0])) << host[0];
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(host[1 + i], tnc2(frames[i]));
  }
  // Each heard with its level: the first station's audio is loud.
  const std::vector<std::string> heard = monitor_lines(second.output, "heard:");
  ASSERT_EQ(heard.size(), frames.size()) << second.output;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(heard[i].rfind("level 1", 0), 0u) << heard[i];
    EXPECT_NE(heard[i].find(")  " + tnc2(frames[i])), std::string::npos) << heard[i];
  }
  EXPECT_TRUE(monitor_lines(second.output, "air:").empty()) << "heard frames are not digipeated";
}

TEST_F(SimStationIo, FileLinkAndLiveLinkAreExclusive) {
  for (const std::string& live : {std::string("--kiss-tcp 0"), std::string("--kiss-pty")}) {
    for (const std::string& io : {"--kiss-in " + kiss_in, "--kiss-out " + file("x.kiss")}) {
      const ToolRun run = run_tool(SIM + " --minutes 0.01 " + live + " " + io);
      EXPECT_EQ(run.status, 2) << live << " " << io;
      EXPECT_NE(run.output.find("cannot be combined"), std::string::npos) << run.output;
    }
  }
}

}  // namespace
