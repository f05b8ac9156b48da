// velmora-sim --button-at: each press of the weather button shows on the
// monitor as one weather frame to the host, nothing on air.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace {

struct MonitorLine {
  double at;
  std::string kind;  // "host:" or "air:"
  std::string text;
};

std::vector<MonitorLine> monitor(const std::string& output) {
  std::vector<MonitorLine> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      end = output.size();
    }
    const std::string line = output.substr(start, end - start);
    double at = 0;
    char kind[8] = {};
    int text_at = 0;
    if (std::sscanf(line.c_str(), "%lf s %7s %n", &at, kind, &text_at) == 2 && text_at > 0 &&
        (std::string(kind) == "host:" || std::string(kind) == "air:")) {
      lines.push_back(MonitorLine{at, kind, line.substr(static_cast<size_t>(text_at))});
    }
    start = end + 1;
  }
  return lines;
}

TEST(SimButton, EachPressSendsOneWeatherFrameToTheHost) {
  const ToolRun run = run_tool(host_tool("velmora-sim") +
                               " --no-pins --monitor --minutes 0.2 --button-at 5 --button-at 7.5 --button-at 7.6");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<MonitorLine> lines = monitor(run.output);
  // The start-up position, then one frame per press (after the first
  // measurements, which end about a second into the loop); the two
  // overlapping presses at 7.5 and 7.6 s hold the button down once. No
  // wind sensor: the wind is missing.
  ASSERT_EQ(lines.size(), 3u) << run.output;
  EXPECT_LT(lines[0].at, 3.0);  // after the sensors' power-up
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].kind, "host:");
    EXPECT_NE(lines[i].text.find(":!"), std::string::npos) << lines[i].text;
    EXPECT_NE(lines[i].text.find("_.../...g...t068r...p...P...b10132h55"), std::string::npos) << lines[i].text;
  }
  EXPECT_GE(lines[1].at, 5.0);
  EXPECT_LT(lines[1].at, 5.2);
  EXPECT_GE(lines[2].at, 7.5);
  EXPECT_LT(lines[2].at, 7.7);
}

TEST(SimButton, RejectsABadTime) {
  for (const char* bad : {"--button-at", "--button-at -1", "--button-at 2s"}) {
    const ToolRun run = run_tool(host_tool("velmora-sim") + " --minutes 0.1 " + bad);
    EXPECT_EQ(run.status, 2) << bad << "\n" << run.output;
    EXPECT_NE(run.output.find("--button-at"), std::string::npos) << run.output;
  }
}

}  // namespace
