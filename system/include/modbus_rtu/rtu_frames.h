// Modbus RTU frames of the master: the read request (functions 03 and 04),
// the decoder of the slave's response into a register block, and the
// CRC-16/MODBUS used both to build requests and, byte by byte, to find the
// end of a response as it arrives.
#pragma once

#include <cstdint>

// Result codes of the whole Modbus subsystem.
constexpr int32_t MODBUS_RET_OK = 0;
constexpr int32_t MODBUS_RET_TOO_SHORT = 1;
constexpr int32_t MODBUS_RET_WRONG_FUNCTION = 2;
constexpr int32_t MODBUS_RET_REQUEST_GEN_ERR = 3;
constexpr int32_t MODBUS_RET_GOT_EXCEPTION = 4;
constexpr int32_t MODBUS_RET_NOT_AVALIABLE = 5;
constexpr int32_t MODBUS_RET_DEGRADED = 6;
constexpr int32_t MODBUS_RET_UNINITIALIZED = -1;

constexpr uint16_t MODBUS_RTU_MIN_03_04_RESP_LN = 7;  // address, function, count, one register, CRC
constexpr uint8_t MODBUS_RTU_MAX_REGISTERS_AT_ONCE = 8;
constexpr uint8_t MODBUS_RTU_REQUEST_LN = 8;
constexpr uint8_t MODBUS_RTU_MAX_SLAVE_ADDRESS = 247;
constexpr uint8_t MODBUS_RTU_EXCEPTION_BIT = 0x80;

enum rtu_exception : uint8_t {
  RTU_EXCEPTION_OK = 0,
  RTU_EXCEPTION_ILLEGAL_FUNCTION = 1,
  RTU_EXCETPION_ILLEGAL_ADDRESS = 2,
  RTU_EXCEPTION_ILLEGAL_VALUE = 3,
  RTU_EXCEPTION_SLAVE_FAIL = 4,
  RTU_EXCEPTION_ACK = 5,
  RTU_EXCEPTION_BUSY = 6,
  RTU_EXCEPTION_NACK = 7,
  RTU_EXCEPTION_PARITY_ERR = 8,
  RTU_EXCEPTION_GW_NAVAIBLE = 9,
  RTU_EXCEPTION_GW_TARGET_NAVAIBLE = 10,
};
using rtu_exception_t = rtu_exception;

// An exception code on the wire as the station records it; codes the
// standard does not define read as RTU_EXCEPTION_OK.
[[nodiscard]] constexpr rtu_exception_t rtu_exception_from_frame_data(uint8_t in) {
  switch (in) {
    case 0x01: return RTU_EXCEPTION_ILLEGAL_FUNCTION;
    case 0x02: return RTU_EXCETPION_ILLEGAL_ADDRESS;
    case 0x03: return RTU_EXCEPTION_ILLEGAL_VALUE;
    case 0x04: return RTU_EXCEPTION_SLAVE_FAIL;
    case 0x05: return RTU_EXCEPTION_ACK;
    case 0x06: return RTU_EXCEPTION_BUSY;
    case 0x07: return RTU_EXCEPTION_NACK;
    case 0x08: return RTU_EXCEPTION_PARITY_ERR;
    case 0x0A: return RTU_EXCEPTION_GW_NAVAIBLE;
    case 0x0B: return RTU_EXCEPTION_GW_TARGET_NAVAIBLE;
    default: return RTU_EXCEPTION_OK;
  }
}

// One register block: the request's parameters and the decoded answer.
struct __attribute__((packed)) rtu_register_data {
  uint16_t slave_address;  // low 8 bits used; replaced by the address of each decoded answer
  uint8_t number_of_registers;
  uint16_t base_address;
  uint16_t registers_values[MODBUS_RTU_MAX_REGISTERS_AT_ONCE];
};
using rtu_register_data_t = rtu_register_data;
static_assert(sizeof(rtu_register_data_t) == 21);

// One CRC-16/MODBUS step: reflected 0xA001, from 0xFFFF, no final XOR. Over
// a whole frame with its CRC the result is 0.
[[nodiscard]] constexpr uint16_t rtu_crc_stream(uint16_t previous_crc, uint8_t current_data) {
  uint16_t crc = static_cast<uint16_t>(previous_crc ^ current_data);
  for (int i = 0; i < 8; ++i) {
    crc = (crc & 1u) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001u) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

[[nodiscard]] constexpr uint16_t rtu_crc_buffer(const uint8_t* buffer, uint8_t buffer_ln) {
  uint16_t crc = 0xFFFF;
  for (uint8_t i = 0; i < buffer_ln; ++i) {
    crc = rtu_crc_stream(crc, buffer[i]);
  }
  return crc;
}

// Function 3 (holding registers) when `input_or_holding` is non-zero, else 4.
[[nodiscard]] int32_t rtu_request_03_04_registers(int8_t input_or_holding, uint8_t* output, uint8_t output_ln,
                                    uint8_t* output_ln_used, uint8_t slave_address, uint16_t base_register,
                                    uint8_t number_of_registers);
// True when the received bytes answer the request for `block` with
// `function`: the slave asked, the function (or its exception) and, for a
// normal answer, the byte count of the registers asked for and a length
// that agrees with it. An answer that comes too late for its own request
// must not be taken for the next one's.
[[nodiscard]] bool rtu_response_matches(const uint8_t* input, uint16_t input_ln, uint8_t function, const rtu_register_data_t* block);
// Decodes `input_ln` received bytes. The end of the frame was found by its
// CRC (rtu_serial_callback), which the decoder does not check again.
[[nodiscard]] int32_t rtu_parser_03_04_registers(const uint8_t* input, uint16_t input_ln, rtu_register_data_t* output,
                                   rtu_exception_t* exception);
