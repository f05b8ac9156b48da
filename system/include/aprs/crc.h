// HDLC frame check sequence (ISO/IEC 13239, CRC-16/X.25): reflected
// polynomial 0x8408, register preset to 0xFFFF, complemented and sent low
// byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint16_t CRC_CCITT_INIT = 0xFFFF;

namespace crc_detail {
constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned v = n;
    for (int step = 0; step < 8; ++step) {
      v = (v & 1u) != 0 ? (v >> 1) ^ 0x8408u : v >> 1;
    }
    t[n] = static_cast<uint16_t>(v);
  }
  return t;
}
}  // namespace crc_detail

inline constexpr std::array<uint16_t, 256> crc_ccitt_tab = crc_detail::make_table();

[[nodiscard]] constexpr uint16_t updcrc_ccitt(uint8_t c, uint16_t oldcrc) {
  return static_cast<uint16_t>(crc_ccitt_tab[(c ^ oldcrc) & 0xFFu] ^ (oldcrc >> 8));
}

namespace crc_detail {
constexpr uint8_t CHECK_TEXT[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
[[nodiscard]] constexpr uint16_t register_after(const uint8_t* p, size_t n, uint16_t crc = CRC_CCITT_INIT) {
  for (size_t i = 0; i < n; ++i) {
    crc = updcrc_ccitt(p[i], crc);
  }
  return crc;
}
constexpr uint16_t CHECK_FCS = static_cast<uint16_t>(~register_after(CHECK_TEXT, sizeof CHECK_TEXT));
constexpr uint8_t CHECK_FRAME_FCS[] = {static_cast<uint8_t>(CHECK_FCS & 0xFF), static_cast<uint8_t>(CHECK_FCS >> 8)};
}  // namespace crc_detail

// Catalogue check value of CRC-16/X.25, and the register left by an intact
// frame with its FCS appended.
static_assert(crc_detail::CHECK_FCS == 0x906E);
static_assert(crc_detail::register_after(crc_detail::CHECK_FRAME_FCS, 2,
                                         crc_detail::register_after(crc_detail::CHECK_TEXT, 9)) == 0xF0B8);
