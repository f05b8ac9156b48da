// The FX.25 code blocks and the correlation tags that announce them. On air:
// flags, the 64-bit tag (least significant bit first, not stuffed), the data
// part (the whole HDLC frame, flags and stuffing included, packed in the
// order it is sent and padded with flags) and the check bytes, then flags.
#pragma once

#include <cstdint>

struct fx25_code_t {
  uint64_t tag;
  uint8_t data_len;   // bytes of the data part
  uint8_t check_len;  // check bytes after it
};

constexpr uint8_t FX25_TAG_LEN = 8;
// Bit errors a received tag may have. The tags differ from each other in at
// least 32 of their 64 bits, and from their own neighbours one to eight bits
// on, or from a run of flags, in at least 20, so a tag this damaged is
// still told apart from all of them.
constexpr uint8_t FX25_TAG_ERRORS_MAX = 8;

// Tags 0x01..0x0B; 0x00 is reserved and the rest are undefined.
inline constexpr fx25_code_t fx25_codes[] = {
    {0xB74DB7DF8A532F3E, 239, 16}, {0x26FF60A600CC8FDE, 128, 16}, {0xC7DC0508F3D9B09E, 64, 16},
    {0x8F056EB4369660EE, 32, 16},  {0x6E260B1AC5835FAE, 223, 32}, {0xFF94DC634F1CFF4E, 128, 32},
    {0x1EB7B9CDBC09C00E, 64, 32},  {0xDBF869BD2DBB1776, 32, 32},  {0x3ADB0C13DEAE2836, 191, 64},
    {0xAB69DB6A543188D6, 128, 64}, {0x4A4ABEC4A724B796, 64, 64},
};
constexpr uint8_t FX25_CODES = sizeof fx25_codes / sizeof fx25_codes[0];

constexpr uint16_t fx25_block_len(const fx25_code_t& c) { return c.data_len + c.check_len; }

// Bits set in a 64-bit word given as two halves.
constexpr uint8_t fx25_bit_count(uint32_t lo, uint32_t hi) {
  auto pairs = [](uint32_t v) {
    v -= (v >> 1) & 0x55555555u;
    return (v & 0x33333333u) + ((v >> 2) & 0x33333333u);  // 4-bit counts, at most 4 each
  };
  uint32_t v = pairs(lo) + pairs(hi);                      // at most 8 per nibble
  v = (v & 0x0F0F0F0Fu) + ((v >> 4) & 0x0F0F0F0Fu);        // bytes, at most 16
  return static_cast<uint8_t>((v * 0x01010101u) >> 24);
}

// The smallest block with `check_len` check bytes whose data part holds
// `data_len` bytes; null when none does.
constexpr const fx25_code_t* fx25_code_for(uint16_t data_len, uint8_t check_len) {
  uint8_t best = FX25_CODES;
  for (uint8_t i = 0; i < FX25_CODES; ++i) {
    const fx25_code_t& c = fx25_codes[i];
    if (c.check_len == check_len && c.data_len >= data_len &&
        (best == FX25_CODES || c.data_len < fx25_codes[best].data_len)) {
      best = i;
    }
  }
  return best == FX25_CODES ? nullptr : &fx25_codes[best];
}

static_assert([] {
  for (const fx25_code_t& a : fx25_codes) {
    if (fx25_block_len(a) > 255) {
      return false;
    }
    for (const fx25_code_t& b : fx25_codes) {
      const uint64_t d = a.tag ^ b.tag;
      if (&a != &b && fx25_bit_count(static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32)) < 32) {
        return false;
      }
    }
  }
  return true;
}());
static_assert(fx25_code_for(65, 16)->data_len == 128 && fx25_code_for(1, 64)->data_len == 64 &&
              fx25_code_for(224, 32) == nullptr && fx25_code_for(0, 8) == nullptr);
