// The TNC2 monitor line of a frame, as Dire Wolf prints it.
#include "formats/tnc2.h"

#include <gtest/gtest.h>

#include <cstring>

#include "devices/afsk_gen.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

using sim::afsk_gen::Address;

// Checks the conversion between frame bytes and monitor text in both directions from one table.
// Each row's addresses and information are built into a frame and formatted, then the row's text
// is parsed and must give that same frame, so a row has to hold text that loses nothing. A second
// table holds lines the parser must refuse, each with a piece of the error it must give. Two
// single tests cover frames cut inside the addresses and the agreement of the record formatter
// with the frame formatter.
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

// velmora-sim --kiss-in reads the lines the monitor prints back into the
// very frames.
TEST_P(Tnc2, LineToFrame) {
  const Case& c = GetParam();
  std::vector<uint8_t> frame;
  std::string error;
  ASSERT_TRUE(sim::tnc2_parse(c.expected, frame, error)) << error;
  EXPECT_EQ(frame, sim::afsk_gen::ui_frame(c.dst, c.src, c.path, c.info));
}

// Only the last repeated entry carries the star: with R1 and R2 both marked, the text is R1,R2-1*,
// and the parser has to mark R1 again from the star behind it. The byte case gives its length, 10,
// because the information ends in a zero byte that a plain C string would drop.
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
        Case{"EightPathEntries",
             {"APRS"},
             {"A1"},
             {{"R1"}, {"R2"}, {"R3"}, {"R4"}, {"R5"}, {"R6"}, {"R7"}, {"R8", 15}},
             "full",
             "A1>APRS,R1,R2,R3,R4,R5,R6,R7,R8-15:full"},
        Case{"ColonsCommasAndArrowsInInformation", {"APRS"}, {"A1"}, {}, "::QX1BB    :a,b>c{1", "A1>APRS:::QX1BB    :a,b>c{1"},
        Case{"BytesOutsidePrintable",
             {"APRS"},
             {"A1"},
             {},
             std::string("a\r\n\x7F\x80\xFF~ z\0", 10),
             "A1>APRS:a<0x0d><0x0a><0x7f><0x80><0xff>~ z<0x00>"}),
    case_name);

struct BadLine {
  const char* name;
  std::string line;
  const char* reason;
};

class Tnc2Refused : public ::testing::TestWithParam<BadLine> {};

TEST_P(Tnc2Refused, WithTheReason) {
  std::vector<uint8_t> frame;
  std::string error;
  EXPECT_FALSE(sim::tnc2_parse(GetParam().line, frame, error));
  // The reason is only a fragment, so a row may leave out the quoted address or the rest of the
  // message.
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// The limits are tried one step past the edge: SSID 16, a seventh character, a ninth path entry
// and 257 information bytes.
INSTANTIATE_TEST_SUITE_P(
    Lines, Tnc2Refused,
    ::testing::Values(BadLine{"NoDestination", "N0CALL:>hi", "not a monitor line"},
                      BadLine{"NoInformationField", "N0CALL>APRS", "not a monitor line"},
                      BadLine{"ColonBeforeDestination", "N0:CALL>APRS", "not a monitor line"},
                      BadLine{"LowerCaseCall", "n0call>APRS:>hi", "bad address \"n0call\""},
                      BadLine{"SevenCharacters", "N0CALLX>APRS:>hi", "bad address"},
                      BadLine{"SsidSixteen", "N0CALL-16>APRS:>hi", "bad address \"N0CALL-16\""},
                      BadLine{"SsidWithoutDigits", "N0CALL->APRS:>hi", "bad address"},
                      BadLine{"EmptyPathEntry", "N0CALL>APRS,,WIDE1-1:>hi", "bad address \"\""},
                      BadLine{"NinePathEntries", "N0CALL>APRS,A1,A2,A3,A4,A5,A6,A7,A8,A9:>hi", "more than 8"},
                      BadLine{"InformationTooLong", "N0CALL>APRS:" + std::string(257, 'x'), "longer than 256"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Tnc2Frame, CutAddressFieldGivesNothing) {
  // Each address takes 7 bytes, so destination and source fill 14 and the repeater ends at 21. A
  // length of 13 cuts the source by one byte; 17 leaves 3 bytes of the repeater.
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
  // Bit 0 marks the first repeater as having repeated, which gives the star after WIDE1-1.
  msg.rpt_flags = 1;
  msg.info = reinterpret_cast<const uint8_t*>("!pos");
  msg.len = 4;
  EXPECT_EQ(sim::tnc2_format(msg), sim::tnc2_format_frame(frame.data(), frame.size()));
  // The literal text is checked too, since two formatters that fail alike would still agree.
  EXPECT_EQ(sim::tnc2_format(msg), "N0CALL-7>APRS,WIDE1-1*:!pos");
}

}  // namespace
