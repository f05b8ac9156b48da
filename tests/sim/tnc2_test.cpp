// The TNC2 monitor line of a frame, as Dire Wolf prints it.
#include "formats/tnc2.h"

#include <gtest/gtest.h>

#include <cstring>

#include "devices/afsk_gen.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

using sim::afsk_gen::Address;

struct Case {
  const char* name;
  Address dst, src;
  std::vector<Address> path;
  std::string info;
  const char* expected;
};

class Tnc2 : public ::testing::TestWithParam<Case> {};

TEST_P(Tnc2, FrameToLine) {
  const Case& c = GetParam();
  const sim::afsk_gen::Bytes frame = sim::afsk_gen::ui_frame(c.dst, c.src, c.path, c.info);
  EXPECT_EQ(sim::tnc2_format_frame(frame.data(), frame.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Tnc2,
    ::testing::Values(
        Case{"SsidZeroOmitted", {"APRS"}, {"N0CALL"}, {}, ">hi", "N0CALL>APRS:>hi"},
        Case{"Ssids", {"APRS", 3}, {"N0CALL", 15}, {{"WIDE2", 2}}, "x", "N0CALL-15>APRS-3,WIDE2-2:x"},
        Case{"StarAfterLastRepeated",
             {"APRS"},
             {"A1"},
             {{"R1", 0, true}, {"R2", 1, true}, {"WIDE2", 1}},
             "t",
             "A1>APRS,R1,R2-1*,WIDE2-1:t"},
        Case{"NoStarWithoutRepeated", {"APRS"}, {"A1"}, {{"WIDE1", 1}}, "t", "A1>APRS,WIDE1-1:t"},
        Case{"SixCharacterCalls", {"APZ123"}, {"AB1CDE", 9}, {}, "", "AB1CDE-9>APZ123:"},
        Case{"BytesOutsidePrintable",
             {"APRS"},
             {"A1"},
             {},
             std::string("a\r\n\x7F\x80\xFF~ z\0", 10),
             "A1>APRS:a<0x0d><0x0a><0x7f><0x80><0xff>~ z<0x00>"}),
    case_name);

TEST(Tnc2Frame, CutAddressFieldGivesNothing) {
  const sim::afsk_gen::Bytes frame = sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL"}, {{"WIDE1", 1}}, "x");
  EXPECT_EQ(sim::tnc2_format_frame(frame.data(), 13), "");
  EXPECT_EQ(sim::tnc2_format_frame(frame.data(), 17), "");  // the repeater is cut short
}

TEST(Tnc2Frame, RecordAndFrameAgree) {
  const sim::afsk_gen::Bytes frame = sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL", 7}, {{"WIDE1", 1, true}}, "!pos");
  AX25Msg msg{};
  std::memcpy(msg.src.call, "N0CALL", 6);
  msg.src.ssid = 7;
  std::memcpy(msg.dst.call, "APRS\0\0", 6);
  std::memcpy(msg.rpt_lst[0].call, "WIDE1\0", 6);
  msg.rpt_lst[0].ssid = 1;
  msg.rpt_cnt = 1;
  msg.rpt_flags = 1;
  msg.info = reinterpret_cast<const uint8_t*>("!pos");
  msg.len = 4;
  EXPECT_EQ(sim::tnc2_format(msg), sim::tnc2_format_frame(frame.data(), frame.size()));
  EXPECT_EQ(sim::tnc2_format(msg), "N0CALL-7>APRS,WIDE1-1*:!pos");
}

}  // namespace
