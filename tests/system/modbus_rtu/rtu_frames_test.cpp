// Modbus RTU frames: the CRC, the read requests and the response decoder,
// with the examples of the Modbus standard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus_rtu/rtu_frames.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

TEST(RtuCrc, CheckValueAndZeroOverAWholeFrame) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(rtu_crc_buffer(text, sizeof text), 0x4B37);
  const uint8_t frame[] = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B};
  EXPECT_EQ(rtu_crc_buffer(frame, sizeof frame), 0);
  uint16_t crc = 0xFFFF;
  for (const uint8_t b : frame) {
    crc = rtu_crc_stream(crc, b);
  }
  EXPECT_EQ(crc, 0);
}

struct RequestCase {
  const char* name;
  int8_t holding;
  uint8_t slave;
  uint16_t base;
  uint8_t count;
  std::vector<uint8_t> frame;
};

class RtuRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RtuRequest, EightBytesWithTheirCrc) {
  const RequestCase& c = GetParam();
  uint8_t out[12];
  std::fill(std::begin(out), std::end(out), 0xEE);
  uint8_t used = 0;
  ASSERT_EQ(rtu_request_03_04_registers(c.holding, out, sizeof out, &used, c.slave, c.base, c.count), MODBUS_RET_OK);
  ASSERT_EQ(used, 8);
  EXPECT_EQ(std::vector<uint8_t>(out, out + used), c.frame);
  EXPECT_EQ(out[8], 0) << "the rest of the buffer is cleared";
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RtuRequest,
    ::testing::Values(RequestCase{"holding_0_5", 1, 1, 0, 5, {0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9}},
                      RequestCase{"input_3_1", 0, 1, 3, 1, {0x01, 0x04, 0x00, 0x03, 0x00, 0x01, 0xC1, 0xCA}},
                      // Modbus over serial line, the read holding registers example.
                      RequestCase{"standard_example", 1, 17, 0x6B, 3, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}}),
    case_name);

TEST(RtuRequest, BufferOfEightIsEnoughSevenIsNot) {
  uint8_t out[8] = {};
  uint8_t used = 0;
  EXPECT_EQ(rtu_request_03_04_registers(1, out, 8, &used, 1, 0, 1), MODBUS_RET_OK);
  out[0] = 0x55;
  EXPECT_EQ(rtu_request_03_04_registers(1, out, 7, &used, 1, 0, 1), MODBUS_RET_TOO_SHORT);
  EXPECT_EQ(out[0], 0x55) << "a refused request writes nothing";
  EXPECT_EQ(rtu_request_03_04_registers(1, nullptr, 8, &used, 1, 0, 1), MODBUS_RET_TOO_SHORT);
}

struct ResponseCase {
  const char* name;
  std::vector<uint8_t> frame;
  int32_t result;
  uint8_t registers;                // number_of_registers after the decode
  std::vector<uint16_t> values;     // first entries of registers_values
  rtu_exception_t exception;
};

class RtuResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(RtuResponse, Decodes) {
  const ResponseCase& c = GetParam();
  rtu_register_data_t block{};
  block.slave_address = 9;
  block.number_of_registers = 3;
  for (size_t i = 0; i < MODBUS_RTU_MAX_REGISTERS_AT_ONCE; ++i) {
    block.registers_values[i] = 0xBEEF;
  }
  rtu_exception_t exception = RTU_EXCEPTION_OK;
  // The driver's receive buffer: zero past the bytes received.
  std::vector<uint8_t> buffer = c.frame;
  buffer.resize(96, 0);
  EXPECT_EQ(rtu_parser_03_04_registers(buffer.data(), static_cast<uint16_t>(c.frame.size()), &block, &exception),
            c.result);
  EXPECT_EQ(block.number_of_registers, c.registers);
  for (size_t i = 0; i < c.values.size(); ++i) {
    EXPECT_EQ(block.registers_values[i], c.values[i]) << i;
  }
  EXPECT_EQ(exception, c.exception);
}

const uint16_t UNTOUCHED = 0xBEEF;

INSTANTIATE_TEST_SUITE_P(
    Frames, RtuResponse,
    ::testing::Values(
        ResponseCase{"one_register", {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B}, MODBUS_RET_OK, 1, {42, UNTOUCHED},
                     RTU_EXCEPTION_OK},
        ResponseCase{"stray_zero_first",
                     {0x00, 0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B},
                     MODBUS_RET_OK,
                     1,
                     {42},
                     RTU_EXCEPTION_OK},
        ResponseCase{"standard_three_registers",
                     {0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64, 0xC8, 0xBA},
                     MODBUS_RET_OK,
                     3,
                     {0x022B, 0, 0x64},
                     RTU_EXCEPTION_OK},
        ResponseCase{"exception_address", {0x01, 0x83, 0x02, 0xC0, 0xF1}, MODBUS_RET_GOT_EXCEPTION, 3, {UNTOUCHED},
                     RTU_EXCETPION_ILLEGAL_ADDRESS},
        ResponseCase{"exception_code_9", {0x01, 0x83, 0x09, 0x00, 0x00}, MODBUS_RET_GOT_EXCEPTION, 3, {UNTOUCHED},
                     RTU_EXCEPTION_OK},
        ResponseCase{"exception_code_0x0b", {0x01, 0x84, 0x0B, 0x00, 0x00}, MODBUS_RET_GOT_EXCEPTION, 3, {UNTOUCHED},
                     RTU_EXCEPTION_GW_TARGET_NAVAIBLE},
        ResponseCase{"function_6", {0x01, 0x06, 0x02, 0x00, 0x2A, 0x00, 0x00}, MODBUS_RET_WRONG_FUNCTION, 3,
                     {UNTOUCHED}, RTU_EXCEPTION_OK},
        ResponseCase{"six_bytes", {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39}, MODBUS_RET_TOO_SHORT, 3, {UNTOUCHED},
                     RTU_EXCEPTION_OK},
        // A count beyond the bytes received reads nothing past them.
        ResponseCase{"count_beyond_frame", {0x01, 0x03, 0x14, 0x00, 0x2A, 0x00, 0x00}, MODBUS_RET_TOO_SHORT, 3,
                     {UNTOUCHED}, RTU_EXCEPTION_OK},
        // Ten registers announced and received: eight kept, and eight is what
        // the next request asks for.
        ResponseCase{"ten_registers",
                     {0x01, 0x03, 0x14, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 0},
                     MODBUS_RET_OK,
                     8,
                     {1, 2, 3, 4, 5, 6, 7, 8},
                     RTU_EXCEPTION_OK}),
    case_name);

TEST(RtuResponse, AddressOfTheAnswerReplacesTheBlocks) {
  rtu_register_data_t block{};
  block.slave_address = 1;
  const uint8_t frame[] = {0x11, 0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64, 0xC8, 0xBA};
  rtu_exception_t e = RTU_EXCEPTION_OK;
  ASSERT_EQ(rtu_parser_03_04_registers(frame, sizeof frame, &block, &e), MODBUS_RET_OK);
  EXPECT_EQ(block.slave_address, 0x11);
}

}  // namespace

namespace {

// Only an answer to the request in hand is decoded: a late answer to the
// previous request (another block's count) or another slave's is not, nor
// one whose length disagrees with its byte count.
TEST(RtuResponseMatches, SlaveFunctionAndCountOfTheRequest) {
  rtu_register_data_t block{};
  block.slave_address = 1;
  block.number_of_registers = 1;
  struct Case {
    std::vector<uint8_t> frame;
    bool matches;
  };
  const Case cases[] = {
      {{0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B}, true},
      {{0x00, 0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B}, true},
      {{0x01, 0x83, 0x02, 0xC0, 0xF1}, true},
      {{0x02, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x00}, false},                        // another slave
      {{0x01, 0x04, 0x02, 0x00, 0x2A, 0x00, 0x00}, false},                        // another function
      {{0x01, 0x03, 0x0A, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0}, false},           // five registers, not one
      {{0x01, 0x03}, false},
      // Its running CRC came to 0 only past the length the byte count gives:
      // the answer itself was damaged.
      {{0x01, 0x03, 0x02, 0x00, 0x2A, 0x11, 0x22, 0xDF, 0xB2}, false},
      {{0x01, 0x03, 0x02, 0x00, 0x2A, 0x39}, false},  // a byte short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtu_response_matches(c.frame.data(), static_cast<uint16_t>(c.frame.size()), 0x03, &block), c.matches)
        << testing::PrintToString(c.frame);
  }
}

}  // namespace
