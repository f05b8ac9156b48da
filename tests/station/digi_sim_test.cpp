// The digipeater build on the command line: velmora-sim-digi, a fill-in
// digipeater under the callsign with SSID 10 (include/station_config_digi.h),
// hears a frame via WIDE1-1 in gen_packets audio and repeats it on air with
// its own entry and the rest of the path as heard, and its boot summary
// counts it; the reference build, whose digipeater is off, repeats nothing
// and prints no such count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station_config.h"
#include "support/monitor.h"
#include "support/run_tool.h"

namespace {

const std::string HEARD = "N0CALL-5>APRS,WIDE1-1,WIDE2-2:>hello digi<0x0a>";
const std::string DIGI_STATION = std::string(_CALL) + "-10";

ToolRun run_sim(const char* tool, const std::string& wav) {
  return run_tool(host_tool(tool) + " --minutes 0.15 --no-pins --monitor --audio-in " + wav);
}

TEST(DigiSim, FrameHeardViaWide1IsRepeatedWithTheRestOfThePath) {
  const std::string wav = gen_packets_wav("digi_sim", "N0CALL-5>APRS,WIDE1-1,WIDE2-2:>hello digi\n");
  const ToolRun digi = run_sim("velmora-sim-digi", wav);
  ASSERT_EQ(digi.status, 0) << digi.output;
  const std::vector<std::string> host = monitor_lines(digi.output, "host:");
  ASSERT_EQ(host.size(), 2u) << digi.output;  // the start-up position, then the frame heard
  EXPECT_EQ(host[1], HEARD);
  EXPECT_EQ(monitor_lines(digi.output, "air:"),
            std::vector<std::string>{"N0CALL-5>APRS," + DIGI_STATION + ",WIDE1*,WIDE2-2:>hello digi<0x0a>"})
      << digi.output;
  EXPECT_EQ(monitor_lines(digi.output, "digipeater:"),
            std::vector<std::string>{"repeated 1; not repeated: duplicates 0, own frames 0, path rule 0, held 0"})
      << digi.output;

  const ToolRun reference = run_sim("velmora-sim", wav);
  ASSERT_EQ(reference.status, 0) << reference.output;
  EXPECT_EQ(monitor_lines(reference.output, "host:").back(), HEARD);
  EXPECT_TRUE(monitor_lines(reference.output, "air:").empty()) << reference.output;
  EXPECT_TRUE(monitor_lines(reference.output, "digipeater:").empty()) << reference.output;
}

}  // namespace
