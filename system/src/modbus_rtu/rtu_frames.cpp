// Modbus RTU request builder and response decoder.
#include "modbus_rtu/rtu_frames.h"

#include <cstring>

namespace {
constexpr uint8_t MODBUS_FUNCTION_READ_HOLDING = 0x03;
constexpr uint8_t MODBUS_FUNCTION_READ_INPUT = 0x04;
constexpr uint16_t RESPONSE_HEADER_LN = 3;  // address, function, byte count
constexpr uint16_t CRC_LN = 2;

bool is_slave_address(uint8_t b) { return b != 0 && b <= MODBUS_RTU_MAX_SLAVE_ADDRESS; }
}  // namespace

int32_t rtu_request_03_04_registers(int8_t input_or_holding, uint8_t* output, uint8_t output_ln,
                                    uint8_t* output_ln_used, uint8_t slave_address, uint16_t base_register,
                                    uint8_t number_of_registers) {
  if (output == nullptr || output_ln < MODBUS_RTU_REQUEST_LN) {
    return MODBUS_RET_TOO_SHORT;
  }
  std::memset(output, 0, output_ln);
  output[0] = slave_address;
  output[1] = input_or_holding != 0 ? MODBUS_FUNCTION_READ_HOLDING : MODBUS_FUNCTION_READ_INPUT;
  output[2] = static_cast<uint8_t>(base_register >> 8);
  output[3] = static_cast<uint8_t>(base_register);
  output[4] = 0;
  output[5] = number_of_registers;
  const uint16_t crc = rtu_crc_buffer(output, 6);
  output[6] = static_cast<uint8_t>(crc);
  output[7] = static_cast<uint8_t>(crc >> 8);
  if (output_ln_used != nullptr) {
    *output_ln_used = MODBUS_RTU_REQUEST_LN;
  }
  return MODBUS_RET_OK;
}

bool rtu_response_matches(const uint8_t* input, uint16_t input_ln, uint8_t function, const rtu_register_data_t* block) {
  if (input_ln > 0 && !is_slave_address(input[0])) {
    ++input;
    --input_ln;
  }
  if (input_ln < RESPONSE_HEADER_LN || input[0] != (block->slave_address & 0xFF)) {
    return false;
  }
  if (input[1] == (function | MODBUS_RTU_EXCEPTION_BIT)) {
    return true;
  }
  // The reception ends where the running CRC first comes to 0; past the
  // length the byte count gives, that is chance over a damaged answer.
  return input[1] == function && input[2] == 2u * block->number_of_registers &&
         input_ln == RESPONSE_HEADER_LN + input[2] + CRC_LN;
}

int32_t rtu_parser_03_04_registers(const uint8_t* input, uint16_t input_ln, rtu_register_data_t* output,
                                   rtu_exception_t* exception) {
  // One stray byte (a line glitch as the slave's driver turns on) ahead of
  // the frame is skipped; the length left is what follows it.
  if (input_ln > 0 && !is_slave_address(input[0])) {
    ++input;
    --input_ln;
  }
  if (input_ln >= RESPONSE_HEADER_LN && (input[1] & MODBUS_RTU_EXCEPTION_BIT) != 0) {
    output->slave_address = input[0];
    *exception = rtu_exception_from_frame_data(input[2]);
    return MODBUS_RET_GOT_EXCEPTION;
  }
  if (input_ln < MODBUS_RTU_MIN_03_04_RESP_LN) {
    return MODBUS_RET_TOO_SHORT;
  }
  output->slave_address = input[0];
  if (input[1] != MODBUS_FUNCTION_READ_HOLDING && input[1] != MODBUS_FUNCTION_READ_INPUT) {
    return MODBUS_RET_WRONG_FUNCTION;
  }
  // Only registers inside the received frame are read, and the count kept
  // for the next request never exceeds what a block holds.
  const uint16_t announced = static_cast<uint16_t>(input[2] / 2);
  const uint16_t in_frame = static_cast<uint16_t>((input_ln - RESPONSE_HEADER_LN - CRC_LN) / 2);
  if (announced > in_frame) {
    return MODBUS_RET_TOO_SHORT;
  }
  const uint8_t n = announced < MODBUS_RTU_MAX_REGISTERS_AT_ONCE ? static_cast<uint8_t>(announced)
                                                                  : MODBUS_RTU_MAX_REGISTERS_AT_ONCE;
  output->number_of_registers = n;
  for (uint8_t i = 0; i < n; ++i) {
    output->registers_values[i] =
        static_cast<uint16_t>(input[RESPONSE_HEADER_LN + 2 * i] << 8 | input[RESPONSE_HEADER_LN + 2 * i + 1]);
  }
  return MODBUS_RET_OK;
}
