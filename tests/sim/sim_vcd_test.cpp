// velmora-sim --vcd: the pins' changes as a Value Change Dump, with the
// one-wire exchange's timing visible in it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace {

TEST(SimVcd, OneWireResetPulseAndSupplyPowerUp) {
  const std::string vcd = ::testing::TempDir() + "station.vcd";
  const ToolRun run = run_tool(host_tool("velmora-sim") + " --minutes 0.06 --no-pins --vcd " + vcd);
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(vcd);
  std::map<std::string, char> code;  // pin name to identifier
  std::map<char, std::vector<std::pair<unsigned long long, int>>> changes;
  std::string line;
  unsigned long long t = 0;
  bool defined = false;
  while (std::getline(in, line)) {
    if (line.rfind("$var wire 1 ", 0) == 0) {
      std::istringstream w(line.substr(12));
      char c;
      std::string name;
      w >> c >> name;
      code[name] = c;
    } else if (line == "$enddefinitions $end") {
      defined = true;
    } else if (defined && !line.empty() && line[0] == '#') {
      t = std::stoull(line.substr(1));
    } else if (defined && line.size() == 2) {
      changes[line[1]].push_back({t, line[0] - '0'});
    }
  }
  ASSERT_TRUE(code.count("PC11_onewire_out") && code.count("PA6_supply_1") && code.count("PB8_supply_2"));
  // Supplies on at about 2.0 and 2.1 s.
  const auto& s1 = changes[code["PA6_supply_1"]];
  const auto& s2 = changes[code["PB8_supply_2"]];
  ASSERT_GE(s1.size(), 2u);
  ASSERT_GE(s2.size(), 2u);
  EXPECT_EQ(s1[1].second, 1);
  EXPECT_NEAR(static_cast<double>(s2[1].first - s1[1].first), 100e6, 10e6);
  // The first one-wire reset: 495 to 500 us low.
  const auto& ow = changes[code["PC11_onewire_out"]];
  size_t i = 1;
  while (i + 1 < ow.size() && ow[i].second != 0) {
    ++i;
  }
  ASSERT_LT(i + 1, ow.size());
  const double low_us = static_cast<double>(ow[i + 1].first - ow[i].first) / 1000.0;
  EXPECT_GE(low_us, 494.0);
  EXPECT_LE(low_us, 501.0);
}

}  // namespace
