// Repair of frames whose FCS fails. A tone decision taken the wrong way
// flips two neighbouring bits after NRZI decoding, and where those bits
// touch a run of ones it also makes or drops a stuffed bit. The FCS register
// is linear: a change D of the register after the first i of the frame's L
// bits changes the final register by A^(L-i) D, A being one step of the
// register over a zero bit. So with the syndrome s (final register XOR the
// good one) carried back to bit i, t(i) = A^-(L-i) s, a change at bit i
// makes the FCS good exactly when D = t(i), whatever lies behind it.
//
// One pass over the frame's bits as they came off the air tries the flip at
// each of them: the bits around it are destuffed both ways until the two
// destuffers agree again, and the two registers' difference is compared
// with t there. Then the least sure decisions the demodulator noted are
// tried two and three at a time, from their effects on the final register.
#include "aprs/ax25_repair.h"

#include <atomic>
#include <cstring>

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
// Two neighbouring bits flipped: the register's change after the second.
constexpr uint16_t FCS_PAIR = fcs_bit(FCS_POLY, false) ^ FCS_POLY;

inline bool bit_at(const uint8_t* p, uint16_t i) { return ((p[i >> 3] >> (i & 7)) & 1u) != 0; }
inline void put_bit(uint8_t* p, uint16_t i, bool b) {
  const auto mask = static_cast<uint8_t>(1u << (i & 7));
  p[i >> 3] = static_cast<uint8_t>(b ? p[i >> 3] | mask : p[i >> 3] & ~mask);
}
inline void flip_bit(uint8_t* p, uint16_t i) { p[i >> 3] = static_cast<uint8_t>(p[i >> 3] ^ (1u << (i & 7))); }

uint16_t fcs_of(const uint8_t* frame, uint16_t bits) {
  uint16_t fcs = CRC_CCITT_INIT;
  for (uint16_t i = 0; i < bits; ++i) {
    fcs = fcs_bit(fcs, bit_at(frame, i));
  }
  return fcs;
}

// The frame's bits as they were on air: the destuffed bits with a zero
// after every five ones, as the sender inserted it.
struct AirBits {
  const uint8_t* frame;
  uint16_t bits;  // destuffed bits of the frame
  uint16_t next;  // destuffed bit the next data bit is
  uint16_t pos;   // bits on air so far
  uint8_t ones;   // ones just before

  bool at_end() const { return next == bits && ones < STUFF_RUN; }
  // The next bit on air; `data` false for a stuffed zero.
  bool take(bool& data) {
    ++pos;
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
  bool dropped;   // a stuffed zero went
  bool broken;    // six ones: a flag or an abort inside the frame

  // `keep` also collects the kept bits, the first in bit 0.
  void take(bool b, uint32_t* keep = nullptr) {
    if (ones == STUFF_RUN) {
      broken = broken || b;
      dropped = true;
      ones = 0;
      return;
    }
    ones = b ? static_cast<uint8_t>(ones + 1) : 0;
    fcs = fcs_bit(fcs, b);
    if (keep != nullptr) {
      *keep |= (b ? 1u : 0u) << kept;
    }
    ++kept;
  }
};

// The tone decision before air bit `air.pos` taken the other way: the two
// air bits it gave flip. From the state before them: the destuffed bits
// so far, their register, t there.
struct Candidate {
  AirBits air;
  uint16_t fcs;
  uint16_t t;
};

// Where the flip's two destuffings differ: from the candidate's air bit up
// to where both destuffers are in the same state again.
struct Region {
  bool valid;          // the flipped bits lie in the frame and give no flag or abort
  bool simple;         // two data bits flip, no stuffed bit is made or dropped
  Destuffer heard;     // over the region as received
  Destuffer sent;      // and with the flip
  uint32_t sent_bits;  // the region's destuffed bits with the flip
};

Region region_of(Candidate c) {
  Region r{};
  r.heard = Destuffer{c.air.ones, c.fcs, 0, false, false};
  r.sent = r.heard;
  for (int k = 0;; ++k) {
    if (c.air.at_end()) {
      if (k < 2) {
        return r;  // the flip would reach into the closing flag
      }
      break;
    }
    bool data;
    const bool b = c.air.take(data);
    r.heard.take(b);
    r.sent.take(k < 2 ? !b : b, &r.sent_bits);
    if (r.sent.broken) {
      return r;
    }
    // From here on both destuff the same bits the same way.
    if (k >= 1 && r.sent.ones == r.heard.ones) {
      break;
    }
  }
  // The end of the frame must not leave five ones that its sender would
  // have followed with a stuffed zero.
  r.valid = !(c.air.at_end() && r.sent.ones == STUFF_RUN);
  r.simple = r.valid && !r.heard.dropped && !r.sent.dropped;
  return r;
}

// With the flip the FCS is good and the frame whole bytes within `room`.
bool region_repairs(const Candidate& c, const Region& r, uint16_t frame_bits, uint16_t room) {
  if (!r.valid) {
    return false;
  }
  uint16_t t = c.t;
  for (uint16_t i = 0; i < r.heard.kept; ++i) {
    t = fcs_bit(t, false);
  }
  const int32_t sent_bits = int32_t{frame_bits} - r.heard.kept + r.sent.kept;
  return (r.sent.fcs ^ r.heard.fcs) == t && sent_bits % 8 == 0 && sent_bits >= int32_t{AX25_MIN_FRAME_LEN} * 8 &&
         sent_bits <= int32_t{room} * 8;
}

// Moves destuffed bits [from, end) by `by` places.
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

// Rewrites the region of the frame's destuffed bits that starts at `start`:
// its `from` bits become the `to` bits of `bits`, those behind it move along.
void rewrite_region(uint8_t* frame, uint16_t frame_bits, uint16_t start, uint16_t from, uint16_t to,
                    uint32_t bits) {
  shift_bits(frame, static_cast<uint16_t>(start + from), frame_bits, to - from);
  for (uint16_t i = 0; i < to; ++i) {
    put_bit(frame, static_cast<uint16_t>(start + i), ((bits >> i) & 1u) != 0);
  }
}

// The frame rewritten with the candidate's flip, if the result is plausible;
// returns its length in bytes, or 0 with the frame as it was.
uint16_t flip_if_plausible(uint8_t* frame, uint16_t frame_bits, const Candidate& c, const Region& r) {
  const uint16_t start = c.air.next;
  uint32_t heard = 0;
  for (uint16_t i = 0; i < r.heard.kept; ++i) {
    heard |= (bit_at(frame, static_cast<uint16_t>(start + i)) ? 1u : 0u) << i;
  }
  rewrite_region(frame, frame_bits, start, r.heard.kept, r.sent.kept, r.sent_bits);
  const auto sent_bits = static_cast<uint16_t>(frame_bits + r.sent.kept - r.heard.kept);
  if (ax25_repair_plausible(frame, static_cast<uint16_t>(sent_bits / 8 - 2))) {
    return static_cast<uint16_t>(sent_bits / 8);
  }
  rewrite_region(frame, sent_bits, start, r.sent.kept, r.heard.kept, heard);
  return 0;
}

// One of the least sure decisions, where its flip is simple: the first of
// the two destuffed bits it flips, its margin, and its change of the final
// register.
struct Doubt {
  uint16_t bit;
  uint16_t margin;
  uint16_t effect;
};

// The least sure decisions taken the other way two at a time, or three of
// the least sure of them: the set of least total margin whose effects add up
// to the syndrome, if no other has that margin. The sets tried are few, as
// each has a chance in 65536 to make a good FCS by accident.
constexpr uint8_t CHASE_TRIPLES = 6;

class Chase {
 public:
  // `doubts` by rising margin.
  Chase(const Doubt* doubts, uint8_t n, uint16_t syndrome) : doubts_(doubts), n_(n), syndrome_(syndrome) {}

  uint16_t best() {
    for (uint8_t a = 0; a < n_; ++a) {
      for (uint8_t b = a + 1; b < n_; ++b) {
        const uint16_t ab = doubts_[a].effect ^ doubts_[b].effect;
        consider((1u << a) | (1u << b), ab);
        for (uint8_t c = b + 1; c < n_ && c < CHASE_TRIPLES; ++c) {
          consider((1u << a) | (1u << b) | (1u << c), ab ^ doubts_[c].effect);
        }
      }
    }
    return tie_ ? 0 : best_;
  }

 private:
  void consider(unsigned set, uint16_t effect) {
    if (effect != syndrome_) {
      return;
    }
    uint32_t margin = 0;
    for (uint8_t i = 0; i < n_; ++i) {
      margin += (set >> i & 1u) != 0 ? doubts_[i].margin : 0;
    }
    if (margin < best_margin_) {
      best_margin_ = margin;
      best_ = static_cast<uint16_t>(set);
      tie_ = false;
    } else if (margin == best_margin_) {
      tie_ = true;
    }
  }

  const Doubt* doubts_;
  uint8_t n_;
  uint16_t syndrome_;
  uint32_t best_margin_ = UINT32_MAX;
  uint16_t best_ = 0;  // one bit per doubt
  bool tie_ = false;
};

void flip_set(uint8_t* frame, const Doubt* doubts, uint8_t n, uint16_t set) {
  for (uint8_t i = 0; i < n; ++i) {
    if ((set >> i & 1u) != 0) {
      flip_bit(frame, doubts[i].bit);
      flip_bit(frame, static_cast<uint16_t>(doubts[i].bit + 1));
    }
  }
}

// The repair of a frame whose bits on air start `skip` bits into the
// demodulator's count (where the doubts were counted from).
uint16_t repair_from(uint8_t* frame, uint16_t bits, uint16_t room, const AfskDoubts* doubts, uint16_t skip) {
  if (bits < AX25_MIN_FRAME_LEN * 8 - 1 || bits > uint32_t{room} * 8) {
    return 0;
  }
  const uint16_t syndrome = fcs_of(frame, bits) ^ AX25_CRC_CORRECT;
  if (syndrome == 0 && bits % 8 == 0) {
    // Whole once what came before it is gone.
    return ax25_repair_plausible(frame, static_cast<uint16_t>(bits / 8 - 2)) ? static_cast<uint16_t>(bits / 8) : 0;
  }
  uint16_t t = syndrome;
  for (uint16_t i = 0; i < bits; ++i) {
    t = fcs_back(t);
  }

  // The least sure decisions in the order they came, for the pass to meet.
  AfskDoubt noted[AFSK_DOUBTS];
  uint8_t n_noted = 0;
  for (uint8_t i = 0; doubts != nullptr && i < doubts->count; ++i) {
    if (doubts->doubt[i].pos < skip) {
      continue;
    }
    const AfskDoubt d{static_cast<uint16_t>(doubts->doubt[i].pos - skip), doubts->doubt[i].margin};
    uint8_t j = n_noted++;
    for (; j > 0 && noted[j - 1].pos > d.pos; --j) {
      noted[j] = noted[j - 1];
    }
    noted[j] = d;
  }
  Doubt simple[AFSK_DOUBTS];
  uint8_t n_simple = 0;
  uint8_t next_noted = 0;

  Candidate c{AirBits{frame, bits, 0, 0, 0}, CRC_CCITT_INIT, t};
  Candidate found{};
  Region found_region{};
  int matches = 0;
  while (!c.air.at_end()) {
    const Region r = region_of(c);
    if (region_repairs(c, r, bits, room)) {
      found = c;
      found_region = r;
      ++matches;
    }
    while (next_noted < n_noted && noted[next_noted].pos < c.air.pos) {
      ++next_noted;
    }
    if (next_noted < n_noted && noted[next_noted].pos == c.air.pos && r.simple) {
      // Its effect on the final register: the pair's change carried to the end.
      uint16_t effect = FCS_PAIR;
      for (uint16_t i = static_cast<uint16_t>(c.air.next + 2); i < bits; ++i) {
        effect = fcs_bit(effect, false);
      }
      // By rising margin.
      uint8_t j = n_simple++;
      for (; j > 0 && simple[j - 1].margin > noted[next_noted].margin; --j) {
        simple[j] = simple[j - 1];
      }
      simple[j] = Doubt{c.air.next, noted[next_noted].margin, effect};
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
  if (matches > 1) {
    return 0;
  }
  if (matches == 1) {
    const uint16_t len = flip_if_plausible(frame, bits, found, found_region);
    if (len != 0) {
      return len;
    }
  }
  if (bits % 8 != 0) {
    return 0;
  }
  const uint16_t set = Chase(simple, n_simple, syndrome).best();
  if (set == 0) {
    return 0;
  }
  flip_set(frame, simple, n_simple, set);
  if (!ax25_repair_plausible(frame, static_cast<uint16_t>(bits / 8 - 2))) {
    flip_set(frame, simple, n_simple, set);
    return 0;
  }
  return static_cast<uint16_t>(bits / 8);
}

// Flags of the preamble that the demodulator got wrong come before the
// frame as bytes of it: up to this many are tried away.
constexpr uint8_t REPAIR_LEAD_FLAGS = 3;

// The first `bytes` bytes can go as whole bytes on air: no stuffed bit among
// them, and their last bit a zero, so that the destuffing behind them starts
// afresh as after a flag.
bool lead_goes_whole(const uint8_t* frame, uint8_t bytes) {
  uint8_t ones = 0;
  for (uint16_t i = 0; i < bytes * 8; ++i) {
    ones = bit_at(frame, i) ? static_cast<uint8_t>(ones + 1) : 0;
    if (ones == STUFF_RUN) {
      return false;
    }
  }
  return ones == 0;
}

}  // namespace

uint16_t ax25_repair_frame(uint8_t* frame, uint16_t bits, uint16_t room, const AfskDoubts* doubts) {
  for (uint8_t lead = 0; lead <= REPAIR_LEAD_FLAGS && bits >= lead * 8 && lead < room; ++lead) {
    if (lead > 0 && !lead_goes_whole(frame, lead)) {
      return 0;
    }
    const uint16_t len = repair_from(frame + lead, static_cast<uint16_t>(bits - lead * 8),
                                     static_cast<uint16_t>(room - lead), doubts, static_cast<uint16_t>(lead * 8));
    if (len != 0) {
      std::memmove(frame, frame + lead, len);
      return len;
    }
  }
  return 0;
}

namespace {

constexpr uint8_t ADDR_LEN = 7;
constexpr uint8_t ADDR_LAST = 0x01;
constexpr uint8_t INFO_LOWEST = 0x1C;   // Mic-E's lowest byte
constexpr uint8_t INFO_HIGHEST = 0x7F;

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
  // APRS text: printable, with Mic-E's few bytes below the space and DEL;
  // a line end only at the end.
  uint16_t end = len;
  while (end > ctrl + 2 && (frame[end - 1] == '\r' || frame[end - 1] == '\n')) {
    --end;
  }
  for (uint16_t i = ctrl + 2; i < end; ++i) {
    if (frame[i] < INFO_LOWEST || frame[i] > INFO_HIGHEST) {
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
    const uint16_t len = ax25_repair_frame(msg->raw_data, ctx->repair_bits, static_cast<uint16_t>(msg->raw_msg_len),
                                           &ctx->repair_doubts);
    if (len != 0) {
      ax25_decode_mailbox(ctx, len);
    }
  }
  std::atomic_signal_fence(std::memory_order_release);
  ctx->repair_done = offer;
}
