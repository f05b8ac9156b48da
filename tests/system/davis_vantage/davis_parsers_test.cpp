// Davis console answers: the LOOP2 packet with its CRC-16/XMODEM and fields,
// and the RXCHECK statistics text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "davis_vantage/davis_parsers.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

// A LOOP2 packet with the given fields and a correct CRC.
std::vector<uint8_t> loop2_packet() {
  // Every byte starts at 0, so a field that is not set below reads as 0 and still counts in the
  // CRC.
  std::vector<uint8_t> p(LOOP_PACAKET_LN, 0);
  p[0] = 'L';
  p[1] = 'O';
  p[2] = 'O';
  // Two-byte fields go low byte first: 29921 is 0x74E1, stored as E1 then 74.
  const auto put16 = [&](uint16_t at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(LOOP_BAROMETER_OFFSET, 29921);
  put16(LOOP_INSIDE_TEMPERATURE_OFFSET, 712);
  put16(LOOP_OUTSIDE_TEMPERATURE_OFFSET, 455);
  put16(LOOP2_WIND_DIRECTION, 270);
  put16(LOOP2_TEN_MINUTES_AVG_WINDSPEED, 87);
  put16(LOOP2_TWO_MINUTES_AVG_WINDSPEED, 93);
  put16(LOOP2_TEN_MINUTES_GUST, 210);
  p[LOOP_OUTSIDE_HUMIDITY] = 64;
  // The rain is written as raw bytes, independent of put16: 0x2C + 0x01 * 256 = 300.
  p[LOOP_DAY_RAIN_OFFSET] = 0x2C;
  p[LOOP_DAY_RAIN_OFFSET + 1] = 0x01;
  // This comes after the last field, because the CRC covers each byte before its own place; a
  // field changed later would make the packet fail.
  const uint16_t crc = static_cast<uint16_t>(davis_parsers_check_crc(p.data(), LOOP2_CRC_OFFSET));
  // The CRC goes high byte first, the reverse of the fields. Only in this order does a CRC run
  // over the whole packet end at 0.
  p[LOOP2_CRC_OFFSET] = static_cast<uint8_t>(crc >> 8);
  p[LOOP2_CRC_OFFSET + 1] = static_cast<uint8_t>(crc);
  return p;
}

TEST(DavisCrc, CheckValueTableAndEmpty) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0x31C3 is the standard check value of CRC-16/XMODEM for the digits 1 to 9. The array has no
  // terminator, so sizeof gives exactly 9.
  EXPECT_EQ(davis_parsers_check_crc(text, sizeof text), 0x31C3u);
  EXPECT_EQ(davis_parsers_check_crc(text, 0), 0u);
  EXPECT_EQ(crc_table[0], 0x0000);
  EXPECT_EQ(crc_table[255], 0x1EF0);
  // The CRC run over the packet and its own CRC is 0.
  const std::vector<uint8_t> p = loop2_packet();
  EXPECT_EQ(davis_parsers_check_crc(p.data(), LOOP_PACAKET_LN), 0u);
}

TEST(DavisLoop2, FieldsOfAGoodPacket) {
  const std::vector<uint8_t> p = loop2_packet();
  davis_loop_t out{};
  ASSERT_EQ(davis_parsers_loop(p.data(), static_cast<uint16_t>(p.size()), &out), DAVIS_PARSERS_OK);
  EXPECT_EQ(out.barometer, 29921);
  EXPECT_EQ(out.inside_temperature, 712);
  EXPECT_EQ(out.outside_temperature, 455);
  EXPECT_EQ(out.wind_direction, 270);
  EXPECT_EQ(out.wind_speed_10min_average, 87);
  EXPECT_EQ(out.wind_speed, 93);
  EXPECT_EQ(out.wind_gusts_10min, 210);
  EXPECT_EQ(out.outside_humidity, 64);
  EXPECT_EQ(out.day_rain, 300);
}

// The ACK moves the packet up by one byte, so a length of 99, enough for a bare packet, is one
// short here.
TEST(DavisLoop2, AcknowledgedPacketNeedsAHundredBytes) {
  std::vector<uint8_t> p = loop2_packet();
  p.insert(p.begin(), DAVIS_ACK);
  davis_loop_t out{};
  EXPECT_EQ(davis_parsers_loop2(p.data(), 100, &out), DAVIS_PARSERS_OK);
  EXPECT_EQ(out.day_rain, 300);
  EXPECT_EQ(davis_parsers_loop2(p.data(), 99, &out), DAVIS_PARSERS_TOO_SHORT_FRAME);
  // With the ACK in front, p[1] is the packet's 'L'. The CRC no longer fits either, so the
  // expected result shows that the letters are checked before the CRC.
  p[1] = 'X';
  EXPECT_EQ(davis_parsers_loop2(p.data(), 100, &out), DAVIS_PARSERS_WRONG_CONTENT);
}

TEST(DavisLoop2, ShortOrCorruptedPacketLeavesTheRecord) {
  const std::vector<uint8_t> good = loop2_packet();
  davis_loop_t out{};
  // A mark that no rejected call below may overwrite: the parser has to finish its checks before
  // it stores a field.
  out.barometer = 1;
  EXPECT_EQ(davis_parsers_loop2(good.data(), 98, &out), DAVIS_PARSERS_TOO_SHORT_FRAME);
  for (size_t byte = 0; byte < LOOP_PACAKET_LN; byte += 7) {
    std::vector<uint8_t> bad = good;
    // One flipped bit is an error a CRC-16 always detects. In byte 0 it turns 'L' into a
    // backslash, so there the check of the letters may answer first.
    bad[byte] ^= 0x10;
    const uint32_t r = davis_parsers_loop2(bad.data(), static_cast<uint16_t>(bad.size()), &out);
    EXPECT_TRUE(r == DAVIS_PARSERS_CORRUPTED_CRC || (byte == 0 && r == DAVIS_PARSERS_WRONG_CONTENT)) << byte;
  }
  EXPECT_EQ(out.barometer, 1);
}

struct RxcheckCase {
  const char* name;
  std::string text;
  uint16_t input_ln;  // 0: the text's length
  uint32_t result;
  std::vector<uint16_t> counters;  // received, missed, resyncs, in a row, CRC errors; 7 = untouched
};

class DavisRxcheck : public ::testing::TestWithParam<RxcheckCase> {};

TEST_P(DavisRxcheck, Counters) {
  const RxcheckCase& c = GetParam();
  std::vector<uint8_t> buffer(c.text.begin(), c.text.end());
  // The filler is digits so that reading too far shows: the final 3 of cut_answer would grow into
  // 39 and more. Texts have to stay within 64 characters, or resize would cut them.
  buffer.resize(64, '9');  // bytes after the answer that must not be read
  // No text below contains the number 7, so a 7 left here means that the counter was not written.
  uint16_t v[5] = {7, 7, 7, 7, 7};
  const uint16_t ln = c.input_ln != 0 ? c.input_ln : static_cast<uint16_t>(c.text.size());
  EXPECT_EQ(davis_parsers_rxcheck(buffer.data(), ln, &v[0], &v[1], &v[2], &v[3], &v[4]), c.result);
  EXPECT_EQ(std::vector<uint16_t>(v, v + 5), c.counters);
}

// The length limit lies between the cases: sixteen_characters holds five good numbers and is
// refused for its 16 characters, while three_numbers and cut_answer, 19 characters each, are
// parsed as far as they go.
INSTANTIATE_TEST_SUITE_P(
    Texts, DavisRxcheck,
    ::testing::Values(
        RxcheckCase{"console_answer", "\n\rOK\n\r 21629 15 0 3204 128\n\r", 0, DAVIS_PARSERS_OK, {21629, 15, 0, 3204, 128}},
        RxcheckCase{"no_carriage_return", "\n\nOK\n\r 21629 15 0 3204 128\n\r", 0, DAVIS_PARSERS_OK, {7, 7, 7, 7, 7}},
        RxcheckCase{"sixteen_characters", "\n\rOK\n\r 1 2 3 4 5", 0, DAVIS_PARSERS_WRONG_CONTENT, {7, 7, 7, 7, 7}},
        RxcheckCase{"three_numbers", "\n\rOK\n\r 21629 15 0\n\r", 0, DAVIS_PARSERS_OK, {21629, 15, 0, 7, 7}},
        RxcheckCase{"no_digit", "\n\rOK\n\r no numbers here\n\r", 0, DAVIS_PARSERS_WRONG_CONTENT, {7, 7, 7, 7, 7}},
        // A token without a number repeats the one before.
        RxcheckCase{"word_between", "\n\rOK\n\r 21629 x 0 3204 128\n\r", 0, DAVIS_PARSERS_OK,
                    {21629, 21629, 0, 3204, 128}},
        // The answer ends within the buffer: the digits after it are not read.
        RxcheckCase{"cut_answer", "\n\rOK\n\r 21629 15 0 3", 0, DAVIS_PARSERS_OK, {21629, 15, 0, 3, 7}}),
    case_name);

}  // namespace
