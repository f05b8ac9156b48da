// The digipeater's repeat as Dire Wolf hears it: gen_packets audio via
// WIDE1-1 into velmora-sim-digi (a fill-in digipeater with SSID 10), the
// transmitted audio into atest, which decodes the frame with the station's
// entry, the used entries marked and the rest of the path as heard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "station_config.h"
#include "support/ax25_frames.h"
#include "support/monitor.h"
#include "support/run_tool.h"

namespace {

TEST(DigiAtest, RepeatDecodesWithTheStationsEntryAndTheRestOfThePath) {
  const std::string in = gen_packets_wav("digi_atest_in", "N0CALL-5>APRS,WIDE1-1,WIDE2-2:>hello digi\n");
  const std::string out = ::testing::TempDir() + "digi_atest_out.wav";
  const ToolRun sim =
      run_tool(host_tool("velmora-sim-digi") + " --minutes 0.15 --no-pins --audio-in " + in + " --audio-out " + out);
  ASSERT_EQ(sim.status, 0) << sim.output;

  // Byte for byte: the station with its SSID and WIDE1, both with the
  // has-been-repeated bit, WIDE2-2 as heard.
  const sim::afsk_gen::Bytes expected = sim::afsk_gen::ui_frame(
      {"APRS"}, {"N0CALL", 5}, {{_CALL, 10, true}, {"WIDE1", 0, true}, {"WIDE2", 2}}, ">hello digi\n");
  EXPECT_EQ(atest_frames(out), std::vector<std::vector<uint8_t>>{expected});
  const std::string text = run_tool("atest " + out).output;
  EXPECT_NE(text.find("N0CALL-5>APRS," _CALL "-10,WIDE1*,WIDE2-2:>hello digi"), std::string::npos) << text;
  EXPECT_NE(text.find("1 packets decoded"), std::string::npos) << text;
}

}  // namespace
