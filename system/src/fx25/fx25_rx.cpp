// FX.25 receive: tag search and block collection in the sampling interrupt,
// correction and deframing in the main loop.
#include "fx25/fx25_rx.h"

#include <array>
#include <atomic>

#include "aprs/crc.h"
#include "fx25/fx25_code.h"
#include "fx25/fx25_rs.h"

namespace {

// Where the decoder works: after the largest block, in the same buffer.
constexpr uint16_t FX25_RX_WORK_AT = FX25_RS_BLOCK_MAX;
static_assert(FX25_RX_WORK_AT + FX25_RS_WORK_LEN <= sizeof AX25Msg::raw_data);

enum : uint8_t {
  FX25_RX_HUNT,     // looking for a tag
  FX25_RX_COLLECT,  // the block's bytes into the lent mailbox
  FX25_RX_READY,    // the block is whole, for the main loop
};

// The search compares the window with the tags one reading after the
// other, the tag of code n in the n-th reading from the one that brought
// the bit. A filter first picks the tags worth a comparison: the window is
// cut into more parts than a tag may have wrong bits, so a tag with no more
// than that has at least one part right, and a table for each part gives the
// tags whose bits there are the window's. A random window is worth
// comparing with one or two tags, not eleven.
constexpr int FX25_PART_BITS = 6;
constexpr int FX25_PARTS = FX25_TAG_ERRORS_MAX + 1;
static_assert(FX25_PARTS > FX25_TAG_ERRORS_MAX);
// Parts from bit 0 of each half of the window, none across the two.
constexpr int FX25_PARTS_LO = 32 / FX25_PART_BITS;
static_assert(FX25_PARTS_LO + 32 / FX25_PART_BITS >= FX25_PARTS && FX25_CODES <= 16);
using fx25_part_table_t = std::array<std::array<uint16_t, 1u << FX25_PART_BITS>, FX25_PARTS>;

constexpr fx25_part_table_t fx25_part_tags() {
  fx25_part_table_t t{};
  for (int p = 0; p < FX25_PARTS; ++p) {
    const int from = p < FX25_PARTS_LO ? p * FX25_PART_BITS : 32 + (p - FX25_PARTS_LO) * FX25_PART_BITS;
    for (uint8_t c = 0; c < FX25_CODES; ++c) {
      t[p][(fx25_codes[c].tag >> from) & ((1u << FX25_PART_BITS) - 1)] |= static_cast<uint16_t>(1u << c);
    }
  }
  return t;
}
constexpr fx25_part_table_t FX25_PART_TAGS = fx25_part_tags();

struct fx25_rx_t {
  AX25Ctx* ctx;        // the link whose mailbox the block is collected into
  uint32_t window_lo;  // the last 64 bits, the oldest in bit 0 of window_lo
  uint32_t window_hi;
  uint16_t pos;  // block bytes collected
  uint16_t len;  // block bytes to collect
  uint8_t acc;   // the byte being collected, its first bit in bit 0 once whole
  uint8_t bits;  // bits of it so far
  uint8_t next;  // the code of bit 0 of fx25_rx_candidates
  uint8_t code;  // the code being collected
  volatile uint8_t stage;
};

fx25_rx_t rx;

// The tags the filter lets through for the window.
uint16_t fx25_rx_filter(uint32_t lo, uint32_t hi) {
  uint32_t tags = 0;
  constexpr uint32_t MASK = (1u << FX25_PART_BITS) - 1;
#pragma GCC unroll 8
  for (int p = 0; p < FX25_PARTS_LO; ++p) {
    tags |= FX25_PART_TAGS[p][(lo >> (p * FX25_PART_BITS)) & MASK];
  }
#pragma GCC unroll 8
  for (int p = FX25_PARTS_LO; p < FX25_PARTS; ++p) {
    tags |= FX25_PART_TAGS[p][(hi >> ((p - FX25_PARTS_LO) * FX25_PART_BITS)) & MASK];
  }
  return static_cast<uint16_t>(tags);
}

// The first frame with a good FCS among the first `n` bytes of `buf` (bits
// in the order received, least significant first), deframed in place: it
// never overtakes what it reads, as it starts a flag's length behind and
// stuffing only shrinks it. Its length, FCS included, or 0.
[[gnu::noinline]] uint16_t fx25_rx_deframe(uint8_t* buf, uint16_t n) {
  uint8_t recent = 0;  // the last eight bits, the newest in bit 0
  bool in_frame = false;
  uint16_t len = 0;
  uint16_t crc = CRC_CCITT_INIT;
  uint8_t acc = 0;
  uint8_t bits = 0;
  for (uint16_t i = 0; i < n * 8u; ++i) {
    const bool bit = ((buf[i / 8] >> (i % 8)) & 1u) != 0;
    recent = static_cast<uint8_t>((recent << 1) | (bit ? 1 : 0));
    if (recent == HDLC_FLAG) {
      if (in_frame && len >= AX25_MIN_FRAME_LEN && crc == AX25_CRC_CORRECT) {
        return len;
      }
      in_frame = true;
      len = 0;
      crc = CRC_CCITT_INIT;
      bits = 0;
      continue;
    }
    if ((recent & HDLC_ABORT_MASK) == HDLC_ABORT_MASK) {
      in_frame = false;
      continue;
    }
    if (!in_frame || (recent & HDLC_STUFF_MASK) == HDLC_STUFFED) {
      continue;
    }
    acc = static_cast<uint8_t>((acc >> 1) | (bit ? 0x80 : 0));
    if (++bits == 8) {
      bits = 0;
      buf[len++] = acc;
      crc = updcrc_ccitt(acc, crc);
    }
  }
  return 0;
}

}  // namespace

uint16_t fx25_rx_candidates = 0;

void fx25_rx_reset() {
  rx = fx25_rx_t{};
  fx25_rx_candidates = 0;
}

bool fx25_rx_collecting() { return rx.stage == FX25_RX_COLLECT; }

void fx25_rx_bit(bool bit) {
  rx.window_lo = (rx.window_lo >> 1) | (rx.window_hi << 31);
  rx.window_hi = (rx.window_hi >> 1) | (bit ? 0x80000000u : 0);
  if (rx.stage != FX25_RX_COLLECT) {
    rx.next = 0;  // a new window to compare
    fx25_rx_candidates = fx25_rx_filter(rx.window_lo, rx.window_hi);
    return;
  }
  rx.ctx->dcd = true;  // the check bytes after the frame keep the channel busy too
  rx.acc = static_cast<uint8_t>((rx.acc >> 1) | (bit ? 0x80 : 0));
  if (++rx.bits == 8) {
    rx.bits = 0;
    ax25_rxed_frame.raw_data[rx.pos++] = rx.acc;
    if (rx.pos == rx.len) {
      std::atomic_signal_fence(std::memory_order_release);  // the bytes before the stage
      rx.stage = FX25_RX_READY;
    }
  }
}

void fx25_rx_compare(AX25Ctx* ctx) {
  const uint16_t candidates = fx25_rx_candidates;
  const uint8_t n = rx.next;
  fx25_rx_candidates = static_cast<uint16_t>(candidates >> 1);
  rx.next = static_cast<uint8_t>(n + 1);
  if ((candidates & 1u) == 0) {
    return;
  }
  const fx25_code_t& c = fx25_codes[n];
  const uint8_t errors =
      fx25_bit_count(rx.window_lo ^ static_cast<uint32_t>(c.tag), rx.window_hi ^ static_cast<uint32_t>(c.tag >> 32));
  if (errors > FX25_TAG_ERRORS_MAX) {
    return;
  }
  fx25_rx_candidates = 0;  // the window is done with
  // A block while the main loop still holds a frame (or works on a block) is
  // left to the HDLC receiver, which finds the frame inside when it is clean.
  if (rx.stage == FX25_RX_HUNT && ax25_mailbox_lend(ctx)) {
    rx.ctx = ctx;
    rx.code = n;
    rx.pos = 0;
    rx.len = fx25_block_len(c);
    rx.bits = 0;
    rx.stage = FX25_RX_COLLECT;
    ctx->dcd = true;
  }
}

bool fx25_rx_poll(AX25Ctx* ctx) {
  if (rx.stage != FX25_RX_READY) {
    return false;
  }
  std::atomic_signal_fence(std::memory_order_acquire);  // the block's bytes after the stage
  const fx25_code_t& c = fx25_codes[rx.code];
  // The mailbox stays lent until the frame is delivered, so the interrupt
  // starts no other block meanwhile.
  rx.stage = FX25_RX_HUNT;
  uint8_t* const block = ax25_rxed_frame.raw_data;
  const int16_t fixed = fx25_rs_decode(block, c.data_len, c.check_len, block + FX25_RX_WORK_AT);
  // Beyond correction the block is as it came, and the plain frame inside
  // may still be whole.
  const uint16_t len = fx25_rx_deframe(block, fixed == FX25_RS_UNCORRECTABLE ? fx25_block_len(c) : c.data_len);
  if (len != 0) {
    ax25_rxed_frame.fx25_check_len = c.check_len;
    ax25_decode_mailbox(ctx, len);  // the flag is up before the mailbox goes back
  }
  ax25_mailbox_return(ctx);
  return true;
}
