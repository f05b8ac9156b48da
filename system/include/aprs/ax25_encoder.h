// AX.25 UI frame encoder: into the modem's transmit queue between flags, or
// as a KISS frame into a memory buffer.
#pragma once

#include <cstdint>

#include "aprs/ax25.h"

// Queues one frame byte, escaped where the tone generator would take it for
// a flag, an abort or an escape, and counts it in the FCS.
void ax25_putchar(AX25Ctx* ctx, uint8_t c);
void ax25_sendCall(AX25Ctx* ctx, const AX25Call* addr, bool last);
void ax25_sendVia(AX25Ctx* ctx, const AX25Call* path, uint16_t path_len, const void* _buf, uint16_t len);
// A frame whose addresses, control, PID and information are all in _buf.
void ax25_sendRaw(AX25Ctx* ctx, const void* _buf, uint16_t len);
// The same frames as FX.25 code blocks with `check_len` check bytes (16, 32
// or 64; 0: plain AX.25), each in the smallest block that holds it. A frame
// too long for every block, or queued while the modem is not idle with an
// empty queue, goes as plain AX.25. True when it went as FX.25.
bool ax25_sendVia_fx25(AX25Ctx* ctx, uint8_t check_len, const AX25Call* path, uint16_t path_len, const void* _buf,
                       uint16_t len);
bool ax25_sendRaw_fx25(AX25Ctx* ctx, uint8_t check_len, const void* _buf, uint16_t len);
// Returns the KISS length written to output_buf.
[[nodiscard]] uint16_t ax25_sendVia_toBuffer(const AX25Call* path, uint16_t path_len, const void* payload, uint16_t payload_len,
                               uint8_t* output_buf, uint16_t output_size);

// One address byte of a callsign character, and the SSID byte.
[[nodiscard]] constexpr uint8_t ax25_call_byte(char c) { return static_cast<uint8_t>(static_cast<uint8_t>(c) << 1); }
constexpr uint8_t AX25_CALL_PAD = ' ' << 1;
[[nodiscard]] constexpr uint8_t ax25_ssid_byte(uint8_t ssid, bool last) {
  return static_cast<uint8_t>((ssid << 1) | 0x60 | (last ? 0x01 : 0x00));
}
// Characters of a callsign field before its first NUL, at most six.
[[nodiscard]] constexpr uint8_t ax25_call_len(const AX25Call* addr) {
  uint8_t n = 0;
  while (n < sizeof addr->call && addr->call[n] != '\0') {
    ++n;
  }
  return n;
}

// Bytes ax25_sendRaw queues for this frame: flags, escapes and FCS included.
[[nodiscard]] uint16_t ax25_raw_queue_len(const void* _buf, uint16_t len);
// The same for the UI frame ax25_sendVia would queue.
[[nodiscard]] uint16_t ax25_via_queue_len(const AX25Call* path, uint16_t path_len, const void* _buf, uint16_t len);
