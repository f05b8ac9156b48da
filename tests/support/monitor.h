// velmora-sim's monitor output, and radio audio made by Dire Wolf's
// gen_packets for the simulator's --audio-in.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

// Monitor lines of one kind ("host:" or "air:"), text after the prefix.
inline std::vector<std::string> monitor_lines(const std::string& output, const std::string& kind) {
  std::vector<std::string> lines;
  const std::string tag = " s  " + kind + " ";
  size_t at = 0;
  while ((at = output.find(tag, at)) != std::string::npos) {
    const size_t start = at + tag.size();
    at = output.find('\n', start);
    lines.push_back(output.substr(start, at - start));
  }
  return lines;
}

// A WAV file in the test's temporary directory with the frames of `tnc2`
// (one monitor-format line each), as gen_packets sends them (with its
// `options`, such as -X 32 for FX.25). velmora-sim plays it from the end of
// the station's start-up, when the receiver listens.
inline std::string gen_packets_wav(const std::string& name, const std::string& tnc2, const std::string& options = "") {
  const std::string text = ::testing::TempDir() + name + ".txt";
  const std::string wav = ::testing::TempDir() + name + ".wav";
  std::ofstream(text) << tnc2;
  const ToolRun gen = run_tool("gen_packets " + options + " -r 38400 -o " + wav + " " + text);
  EXPECT_EQ(gen.status, 0) << gen.output;
  return wav;
}
