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

// A monitor line read back gives the frame it was written from.
struct ParseCase {
  const char* name;
  Address dst, src;
  std::vector<Address> path;
  std::string info;
};

class Tnc2Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Tnc2Parse, LineToFrameAndBack) {
  const ParseCase& c = GetParam();
  const sim::afsk_gen::Bytes frame = sim::afsk_gen::ui_frame(c.dst, c.src, c.path, c.info);
  const std::string line = sim::tnc2_format_frame(frame.data(), frame.size());
  std::vector<uint8_t> parsed;
  std::string error;
  ASSERT_TRUE(sim::tnc2_parse(line, parsed, error)) << line << ": " << error;
  EXPECT_EQ(parsed, frame) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Tnc2Parse,
    ::testing::Values(ParseCase{"NoPath", {"APRS"}, {"N0CALL"}, {}, ">hi"},
                      ParseCase{"Ssids", {"APRS", 3}, {"N0CALL", 15}, {{"WIDE2", 2}}, "x"},
                      ParseCase{"RepeatedUpToTheStar", {"APRS"}, {"A1"}, {{"R1", 0, true}, {"R2", 1, true}, {"WIDE2", 1}}, "t"},
                      ParseCase{"EightEntries",
                                {"APRS"},
                                {"A1"},
                                {{"R1"}, {"R2"}, {"R3"}, {"R4"}, {"R5"}, {"R6"}, {"R7"}, {"R8", 15}},
                                "full"},
                      ParseCase{"EmptyInformation", {"APZ123"}, {"AB1CDE", 9}, {}, ""},
                      ParseCase{"ColonsAndCommasInInformation", {"APRS"}, {"A1"}, {}, "::QX1BB    :a,b>c{1"},
                      ParseCase{"EscapedBytes", {"APRS"}, {"A1"}, {}, std::string("a\r\n\x7F\x80\xFF<0x z\0", 13)}),
    case_name);

TEST(Tnc2Parse, UpperCaseHexAndLiteralAngleBrackets) {
  std::vector<uint8_t> frame;
  std::string error;
  ASSERT_TRUE(sim::tnc2_parse("A1>APRS:<0X41><0x4A><0xzz><1>", frame, error)) << error;
  const std::vector<uint8_t> expected = sim::afsk_gen::ui_frame({"APRS"}, {"A1"}, {}, "<0X41>J<0xzz><1>");
  EXPECT_EQ(frame, expected);
}

struct BadLine {
  const char* name;
  std::string line;
  const char* error;  // part of the message
};

class Tnc2ParseBad : public ::testing::TestWithParam<BadLine> {};

TEST_P(Tnc2ParseBad, IsRefusedWithTheReason) {
  std::vector<uint8_t> frame{1, 2, 3};
  std::string error;
  EXPECT_FALSE(sim::tnc2_parse(GetParam().line, frame, error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  EXPECT_EQ(frame, (std::vector<uint8_t>{1, 2, 3}));  // left as it was
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Tnc2ParseBad,
    ::testing::Values(BadLine{"NoColon", "A1>APRS", "SOURCE>DESTINATION"},
                      BadLine{"NoArrow", "A1 APRS:x", "SOURCE>DESTINATION"},
                      BadLine{"ArrowInInformationOnly", "A1:x>y", "SOURCE>DESTINATION"},
                      BadLine{"EmptySource", ">APRS:x", "1 to 6 characters"},
                      BadLine{"LongCall", "ABCDEFG>APRS:x", "1 to 6 characters"},
                      BadLine{"LowerCase", "n0call>APRS:x", "upper-case"},
                      BadLine{"SsidTooBig", "A1-16>APRS:x", "0 to 15"},
                      BadLine{"SsidNotNumber", "A1-x>APRS:x", "0 to 15"},
                      BadLine{"EmptySsid", "A1->APRS:x", "0 to 15"},
                      BadLine{"EmptyPathEntry", "A1>APRS,,WIDE1-1:x", "1 to 6 characters"},
                      BadLine{"NinePathEntries", "A1>APRS,R1,R2,R3,R4,R5,R6,R7,R8,R9:x", "at most 8"},
                      BadLine{"InformationTooLong", "A1>APRS:" + std::string(257, 'x'), "257 bytes"}),
    case_name);
