// Repair of frames whose FCS fails. A tone decision taken the wrong way
// flips two neighbouring bits after NRZI decoding, and where those bits
// touch a run of ones it also moves a stuffed bit. The FCS register is
// linear: a change of the register by D after the first i of the frame's L
// bits changes the final register by A^(L-i) D, A being one step of the
// register over a zero bit. So with the syndrome s (final register XOR the
// good one) carried back to bit i, t(i) = A^-(L-i) s, a change at bit i
// makes the FCS good exactly when D = t(i), whatever lies behind it. One pass
// over the frame's bits as they came off the air tries the flip at each of
// them: the bits around it are destuffed both ways until the two agree, and
// the two registers' difference is compared with t there.
#include "aprs/ax25_repair.h"

#include <atomic>

#include "aprs/crc.h"

namespace {

constexpr uint16_t FCS_POLY = 0x8408;  // CRC-16/X.25, reflected
constexpr uint16_t FCS_TOP = 0x8000;
constexpr uint8_t STUFF_RUN = 5;  // ones after which the sender inserts a zero

constexpr uint16_t fcs_bit(uint16_t r, bool b) {
  return ((r ^ (b ? 1u : 0u)) & 1u) != 0 ? static_cast<uint16_t>((r >> 1) ^ FCS_POLY) : static_cast<uint16_t>(r >> 1);
}
// A^-1: the register before a step over a zero bit. The step shifts a zero
// into the top bit, so a top bit set means the polynomial went in.
constexpr uint16_t fcs_back(uint16_t t) {
  return (t & FCS_TOP) != 0 ? static_cast<uint16_t>(((t ^ FCS_POLY) << 1) | 1u) : static_cast<uint16_t>(t << 1);
}
static_assert(fcs_back(fcs_bit(0x1234, false)) == 0x1234 && fcs_back(fcs_bit(0x1235, false)) == 0x1235);
// The byte table is the same steps, least significant bit first.
static_assert([] {
  uint16_t r = CRC_CCITT_INIT;
  for (int i = 0; i < 8; ++i) {
    r = fcs_bit(r, ((0xA5 >> i) & 1) != 0);
  }
  return r == updcrc_ccitt(0xA5, CRC_CCITT_INIT);
}());

inline bool bit_at(const uint8_t* p, uint16_t i) { return ((p[i >> 3] >> (i & 7)) & 1u) != 0; }
inline void put_bit(uint8_t* p, uint16_t i, bool b) {
  const auto mask = static_cast<uint8_t>(1u << (i & 7));
  p[i >> 3] = static_cast<uint8_t>(b ? p[i >> 3] | mask : p[i >> 3] & ~mask);
}

// The frame's bits as they were on air: the destuffed bits with a zero
// after every five ones, as the sender inserted it.
struct AirBits {
  const uint8_t* frame;
  uint16_t bits;  // destuffed bits of the frame
  uint16_t next;  // destuffed bit the next data bit is
  uint8_t ones;   // ones just before

  bool at_end() const { return next == bits && ones < STUFF_RUN; }
  // The next bit on air, and whether it was data (not a stuffed zero).
  bool take(bool& data) {
    if (ones == STUFF_RUN) {
      ones = 0;
      data = false;
      return false;
    }
    data = true;
    const bool b = bit_at(frame, next++);
    ones = b ? static_cast<uint8_t>(ones + 1) : 0;
    return b;
  }
};

// A receiver's destuffing from some point on, with the FCS register over
// the data bits it kept.
struct Destuffer {
  uint8_t ones;
  uint16_t fcs;
  uint16_t kept;  // data bits
  bool broken;    // six ones: a flag or an abort inside the frame

  void take(bool b) {
    if (ones == STUFF_RUN) {
      if (b) {
        broken = true;
      }
      ones = 0;  // the stuffed zero goes
      return;
    }
    ones = b ? static_cast<uint8_t>(ones + 1) : 0;
    fcs = fcs_bit(fcs, b);
    ++kept;
  }
};

// One candidate: the tone decision that gave air bits `at` and `at`+1
// taken the other way, from the state before them.
struct Candidate {
  AirBits air;      // before bit `at`
  uint16_t fcs;     // register after air.next data bits
  uint16_t t;       // t(air.next)
};

struct Outcome {
  bool good;
  int16_t grown;  // data bits gained (a stuffed bit became data) or lost
};

Outcome try_flip(Candidate c, uint16_t frame_bits, uint16_t room_bits) {
  Destuffer as_heard{c.air.ones, c.fcs, 0, false};
  Destuffer as_sent = as_heard;
  for (int k = 0;; ++k) {
    if (c.air.at_end()) {
      if (k < 2) {
        return {false, 0};  // the flip would reach into the closing flag
      }
      break;
    }
    bool data;
    const bool b = c.air.take(data);
    as_heard.take(b);
    as_sent.take(k < 2 ? !b : b);
    if (as_sent.broken) {
      return {false, 0};
    }
    // From here on both destuff the same bits the same way.
    if (k >= 1 && as_sent.ones == as_heard.ones) {
      break;
    }
  }
  // The end of the frame must not leave five ones that its sender would
  // have followed with a stuffed zero.
  if (c.air.at_end() && as_sent.ones == STUFF_RUN) {
    return {false, 0};
  }
  uint16_t t = c.t;
  for (uint16_t i = 0; i < as_heard.kept; ++i) {
    t = fcs_bit(t, false);
  }
  const int32_t sent_bits = int32_t{frame_bits} - as_heard.kept + as_sent.kept;
  const bool good = (as_sent.fcs ^ as_heard.fcs) == t && sent_bits % 8 == 0 &&
                    sent_bits >= int32_t{AX25_MIN_FRAME_LEN} * 8 && sent_bits <= room_bits;
  return {good, static_cast<int16_t>(as_sent.kept - as_heard.kept)};
}

// Moves bits [from, end) of the frame by `by` places (-2..2).
void shift_bits(uint8_t* frame, uint16_t from, uint16_t end, int by) {
  if (by > 0) {
    for (uint16_t i = end; i-- > from;) {
      put_bit(frame, static_cast<uint16_t>(i + by), bit_at(frame, i));
    }
  } else if (by < 0) {
    for (uint16_t i = from; i < end; ++i) {
      put_bit(frame, static_cast<uint16_t>(i + by), bit_at(frame, i));
    }
  }
}

// Rewrites the frame with the flip of candidate `c` made.
uint16_t apply_flip(uint8_t* frame, uint16_t frame_bits, Candidate c, int grown) {
  // The region where the two destuffings differ: its data bits as sent,
  // then the rest of the frame moved along.
  AirBits air = c.air;
  const uint16_t start = air.next;
  uint32_t sent = 0;  // the region's data bits as sent, first in bit 0
  uint8_t sent_n = 0;
  uint8_t ones_heard = air.ones;
  uint8_t ones_sent = air.ones;
  for (int k = 0; !air.at_end(); ++k) {
    bool data;
    const bool b = air.take(data);
    const bool s = k < 2 ? !b : b;
    ones_heard = data ? (b ? static_cast<uint8_t>(ones_heard + 1) : 0) : 0;
    if (ones_sent == STUFF_RUN) {
      ones_sent = 0;
    } else {
      ones_sent = s ? static_cast<uint8_t>(ones_sent + 1) : 0;
      sent |= (s ? 1u : 0u) << sent_n;
      ++sent_n;
    }
    if (k >= 1 && ones_sent == ones_heard) {
      break;
    }
  }
  const uint16_t region_end = air.next;  // first destuffed bit behind the region
  shift_bits(frame, region_end, frame_bits, grown);
  for (uint8_t i = 0; i < sent_n; ++i) {
    put_bit(frame, static_cast<uint16_t>(start + i), ((sent >> i) & 1u) != 0);
  }
  return static_cast<uint16_t>((frame_bits + grown) / 8);
}

}  // namespace

uint16_t ax25_repair_frame(uint8_t* frame, uint16_t bits, uint16_t room) {
  if (bits < AX25_MIN_FRAME_LEN * 8 - 1 || bits > uint32_t{room} * 8) {
    return 0;
  }
  uint16_t fcs = CRC_CCITT_INIT;
  for (uint16_t i = 0; i < bits; ++i) {
    fcs = fcs_bit(fcs, bit_at(frame, i));
  }
  uint16_t t = fcs ^ AX25_CRC_CORRECT;  // t(bits) = s
  if (t == 0 && bits % 8 == 0) {
    return 0;  // nothing to repair
  }
  for (uint16_t i = 0; i < bits; ++i) {
    t = fcs_back(t);
  }

  const uint16_t room_bits = static_cast<uint16_t>(room * 8 > 0xFFFF ? 0xFFFF : room * 8);
  Candidate c{AirBits{frame, bits, 0, 0}, CRC_CCITT_INIT, t};
  Candidate found{};
  int grown = 0;
  int matches = 0;
  while (!c.air.at_end()) {
    const Outcome o = try_flip(c, bits, room_bits);
    if (o.good) {
      found = c;
      grown = o.grown;
      ++matches;
    }
    bool data;
    const bool b = c.air.take(data);
    if (data) {
      c.fcs = fcs_bit(c.fcs, b);
      c.t = fcs_bit(c.t, false);
    }
  }
  // Two different flips that both make a good FCS: the frame was damaged
  // in more places, and neither can be trusted.
  if (matches != 1) {
    return 0;
  }
  return apply_flip(frame, bits, found, grown);
}

namespace {

constexpr uint8_t ADDR_LEN = 7;
constexpr uint8_t ADDR_LAST = 0x01;

bool plausible_call(const uint8_t* a) {
  bool padding = false;
  for (uint8_t i = 0; i < ADDR_LEN - 1; ++i) {
    if ((a[i] & 1u) != 0) {
      return false;
    }
    const char c = static_cast<char>(a[i] >> 1);
    if (c == ' ') {
      padding = true;
    } else if (padding || !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return a[0] != (' ' << 1);
}

}  // namespace

bool ax25_repair_plausible(const uint8_t* frame, uint16_t len) {
  const uint16_t ctrl = ax25_ctrl_pos(frame, len);
  if (ctrl == 0 || (frame[ctrl - 1] & ADDR_LAST) == 0 || frame[ctrl] != AX25_CTRL_UI ||
      frame[ctrl + 1] != AX25_PID_NOLAYER3) {
    return false;
  }
  for (uint16_t a = 0; a < ctrl; a = static_cast<uint16_t>(a + ADDR_LEN)) {
    if (!plausible_call(&frame[a])) {
      return false;
    }
  }
  return true;
}

void ax25_repair_poll(AX25Ctx* ctx) {
  const uint8_t offer = ctx->repair_offer;
  if (offer == 0 || offer == ctx->repair_done) {
    return;
  }
  // Taken once the receiver, which may withdraw an offer not yet taken for
  // a frame that came whole, still makes it after this store.
  ctx->repair_taken = offer;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (ctx->repair_offer == offer) {
    AX25Msg* msg = &ax25_rxed_frame;
    const uint16_t len = ax25_repair_frame(msg->raw_data, ctx->repair_bits, static_cast<uint16_t>(msg->raw_msg_len));
    if (len != 0 && ax25_repair_plausible(msg->raw_data, static_cast<uint16_t>(len - 2))) {
      ax25_decode_mailbox(ctx, len);
    }
  }
  std::atomic_signal_fence(std::memory_order_release);
  ctx->repair_done = offer;
}
