// KISS framing: the special bytes, the writers that build a KISS data frame in
// place (escaping as they go) and the reader that undoes the escaping.
#pragma once

#include <cstdint>

#include "aprs/ax25.h"

constexpr uint8_t FEND = 0xC0;
constexpr uint8_t FESC = 0xDB;
constexpr uint8_t TFEND = 0xDC;
constexpr uint8_t TFESC = 0xDD;
// Command bytes: the port in the high nibble, the command in the low one;
// "return" stands alone.
constexpr uint8_t KISS_CMD_DATA_PORT0 = 0x00;
constexpr uint8_t KISS_CMD_TXDELAY = 0x01;     // preamble, in KISS_TIME_UNIT_MS
constexpr uint8_t KISS_CMD_P = 0x02;           // persistence: transmit with (P + 1) / 256 per slot
constexpr uint8_t KISS_CMD_SLOTTIME = 0x03;    // in KISS_TIME_UNIT_MS
constexpr uint8_t KISS_CMD_TXTAIL = 0x04;      // in KISS_TIME_UNIT_MS
constexpr uint8_t KISS_CMD_FULLDUPLEX = 0x05;  // 0: half duplex
constexpr uint8_t KISS_CMD_SETHARDWARE = 0x06;
constexpr uint8_t KISS_CMD_RETURN = 0xFF;
constexpr uint32_t KISS_TIME_UNIT_MS = 10;

// Writers of a KISS frame built in place; `crc` may be null.
void kiss_reset_buffer(uint8_t* output, uint16_t output_len, uint16_t* current_len);
[[nodiscard]] uint8_t kiss_put_char_nocheck(uint8_t c, uint8_t* output, uint16_t output_len, uint16_t* current_len, uint16_t* crc);
[[nodiscard]] uint8_t kiss_put_char(uint8_t c, uint8_t* output, uint16_t output_len, uint16_t* current_len, uint16_t* crc);
void kiss_put_call(const AX25Call* addr, uint8_t is_last, uint8_t* output, uint16_t output_len,
                   uint16_t* current_len, uint16_t* crc);
void kiss_finalize_buffer(uint8_t* output, uint16_t output_len, uint16_t* current_len);

// Results of kiss_unescape besides a length.
constexpr int16_t KISS_UNESCAPE_OPEN = -1;    // no FEND closes the data, or it does not fit the output
constexpr int16_t KISS_UNESCAPE_BROKEN = -2;  // a FEND right after a FESC: it ends the frame, which is damaged
// Unescapes the data of a frame (after its command byte) into `output` up to
// the FEND that closes it; returns the data length or a result above. An
// unknown escape adds nothing. `output` may be `input` or lie before it.
[[nodiscard]] int16_t kiss_unescape(const uint8_t* input, uint16_t input_len, uint8_t* output, uint16_t output_size);
