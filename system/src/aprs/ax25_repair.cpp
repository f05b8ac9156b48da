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
// each of them (and, when the frame is a bit short or long, a decision the
// bit clock lost or took twice): the bits around it are destuffed both ways
// until the two destuffers agree again, and the two registers' difference
// is compared with t there. Then the least sure decisions the demodulator noted are
// tried two to four at a time, from their effects on the final register:
// the effects of flips whose regions lie apart add up, and a flip that
// makes or drops a stuffed bit carries the effect of each flip before it
// over one bit more or less.
#include "aprs/ax25_repair.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "aprs/crc.h"

namespace {

constexpr uint16_t FCS_POLY = 0x8408;  // CRC-16/X.25, reflected
constexpr uint16_t FCS_TOP = 0x8000;
constexpr uint8_t STUFF_RUN = 5;  // ones after which the sender inserts a zero

// The small steps are inlined: out of line, their calls cost the chip more
// than they do.
[[gnu::always_inline]] constexpr uint16_t fcs_bit(uint16_t r, bool b) {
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

[[gnu::always_inline]] inline bool bit_at(const uint8_t* p, uint16_t i) { return ((p[i >> 3] >> (i & 7)) & 1u) != 0; }
[[gnu::always_inline]] inline void put_bit(uint8_t* p, uint16_t i, bool b) {
  const auto mask = static_cast<uint8_t>(1u << (i & 7));
  p[i >> 3] = static_cast<uint8_t>(b ? p[i >> 3] | mask : p[i >> 3] & ~mask);
}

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
  bool last;      // the air bit before

  [[gnu::always_inline]] bool at_end() const { return next == bits && ones < STUFF_RUN; }
  // The next bit on air; `data` false for a stuffed zero.
  [[gnu::always_inline]] bool take(bool& data) {
    ++pos;
    if (ones == STUFF_RUN) {
      ones = 0;
      data = false;
      last = false;
      return false;
    }
    data = true;
    const bool b = bit_at(frame, next++);
    ones = b ? static_cast<uint8_t>(ones + 1) : 0;
    last = b;
    return b;
  }
  // The next bit on air, not taken.
  bool peek() const { return ones != STUFF_RUN && bit_at(frame, next); }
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
  [[gnu::always_inline]] void take(bool b, uint16_t* keep = nullptr) {
    if (ones == STUFF_RUN) {
      broken = broken || b;
      dropped = true;
      ones = 0;
      return;
    }
    ones = b ? static_cast<uint8_t>(ones + 1) : 0;
    fcs = fcs_bit(fcs, b);
    if (keep != nullptr) {
      *keep = static_cast<uint16_t>(*keep | (b ? 1u : 0u) << kept);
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

  // On to the next air bit, as received.
  [[gnu::always_inline]] void step() {
    bool data;
    const bool b = air.take(data);
    if (data) {
      fcs = fcs_bit(fcs, b);
      t = fcs_bit(t, false);
    }
  }
};

// A register change carried over `k` more destuffed bits (fewer, when k < 0).
uint16_t carried(uint16_t effect, int k) {
  for (; k > 0; --k) {
    effect = fcs_bit(effect, false);
  }
  for (; k < 0; ++k) {
    effect = fcs_back(effect);
  }
  return effect;
}

// Two neighbouring data bits flipped: the register's change after the second.
constexpr uint16_t FCS_PAIR = fcs_bit(FCS_POLY, false) ^ FCS_POLY;

// What may have gone wrong at an air bit: its tone decision and the next
// taken the other way (the two air bits flip); or the bit clock slipped and
// a decision went missing (two air bits became one, the first of them
// taken here as a one, or as a zero with the one behind it flipped) or one
// came twice (an air one too many).
enum class Change : uint8_t { Flip, LostOne, LostZero, ExtraOne };

// Whether a run of five ones, as received or with the change, may reach the
// change's `span` air bits. If not, only data bits change, and whether the
// change gives a good FCS is one comparison with t (plain_repairs).
bool near_stuffing(const Candidate& c, uint8_t span) {
  if (c.air.ones + 2 >= STUFF_RUN) {
    return true;
  }
  AirBits ahead = c.air;
  bool data;
  uint8_t run = static_cast<uint8_t>(c.air.ones + 2);  // the changed bits as ones
  for (uint8_t k = 0; k < span; ++k) {
    if (ahead.at_end()) {
      return true;
    }
    ahead.take(data);
  }
  while (run < STUFF_RUN && !ahead.at_end() && ahead.take(data)) {
    ++run;
  }
  return run >= STUFF_RUN;
}

// Away from the stuffing (the air bit is a data bit): the change gives a
// good FCS. A flip's change of the register two bits on is FCS_PAIR; a
// slip's, one bit on, depends on the register before it.
bool plain_repairs(const Candidate& c, Change change) {
  if (change == Change::Flip) {
    return carried(c.t, 2) == FCS_PAIR;
  }
  const bool b = bit_at(c.air.frame, c.air.next);
  const uint16_t heard = fcs_bit(c.fcs, b);
  const uint16_t sent = change == Change::LostOne    ? fcs_bit(fcs_bit(c.fcs, true), b)
                        : change == Change::LostZero ? fcs_bit(fcs_bit(c.fcs, false), !b)
                                                     : c.fcs;
  return (change != Change::ExtraOne || b) && (heard ^ sent) == fcs_bit(c.t, false);
}

// Where the change's two destuffings differ: from the candidate's air bit
// up to where both destuffers are in the same state again.
struct Region {
  bool valid;          // the changed bits lie in the frame and give no flag or abort
  uint8_t span;        // air bits
  Destuffer heard;     // over the region as received
  Destuffer sent;      // and with the change
  uint16_t sent_bits;  // the region's destuffed bits with the change
};

Region region_of(const Candidate& at, Change change = Change::Flip) {
  Region r;
  r.valid = false;
  r.span = 0;
  r.heard = Destuffer{at.air.ones, at.fcs, 0, false, false};
  r.sent = r.heard;
  r.sent_bits = 0;
  AirBits air = at.air;
  const int changed = change == Change::Flip ? 2 : 1;  // air bits as received that the change takes
  for (int k = 0;; ++k) {
    if (air.at_end()) {
      if (k < changed) {
        return r;  // the change would reach into the closing flag
      }
      break;
    }
    bool data;
    const bool b = air.take(data);
    r.heard.take(b);
    if (k >= changed) {
      r.sent.take(b, &r.sent_bits);
    } else if (change == Change::Flip) {
      r.sent.take(!b, &r.sent_bits);
    } else if (change == Change::LostOne) {
      r.sent.take(true, &r.sent_bits);
      r.sent.take(b, &r.sent_bits);
    } else if (change == Change::LostZero) {
      r.sent.take(false, &r.sent_bits);
      r.sent.take(!b, &r.sent_bits);
    } else if (!b) {
      return r;  // a decision twice is an air one
    }
    if (r.sent.broken) {
      return r;
    }
    // From here on both destuff the same bits the same way.
    if (k >= changed - 1 && r.sent.ones == r.heard.ones) {
      break;
    }
  }
  // The end of the frame must not leave five ones that its sender would
  // have followed with a stuffed zero.
  r.valid = !(air.at_end() && r.sent.ones == STUFF_RUN);
  r.span = static_cast<uint8_t>(air.pos - at.air.pos);
  return r;
}

// A^(2^j) for the frame's lengths, each as its sixteen columns (the images
// of the register's bits): a change carried over k bits at once.
constexpr int POWER_STEPS = 13;
static_assert(CONFIG_AX25_FRAME_BUF_LEN * 8 < 1 << POWER_STEPS);
struct Powers {
  uint16_t col[POWER_STEPS][16];
};
constexpr uint16_t times(const uint16_t* col, uint16_t v) {
  uint16_t r = 0;
  for (int b = 0; b < 16; ++b) {
    r = static_cast<uint16_t>(((v >> b) & 1u) != 0 ? r ^ col[b] : r);
  }
  return r;
}
constexpr Powers POWERS = [] {
  Powers p{};
  for (int b = 0; b < 16; ++b) {
    p.col[0][b] = fcs_bit(static_cast<uint16_t>(1u << b), false);
  }
  for (int j = 1; j < POWER_STEPS; ++j) {
    for (int b = 0; b < 16; ++b) {
      p.col[j][b] = times(p.col[j - 1], p.col[j - 1][b]);
    }
  }
  return p;
}();
static_assert(times(POWERS.col[2], 0x1234) == fcs_bit(fcs_bit(fcs_bit(fcs_bit(0x1234, false), false), false), false));

// The flip's change of the final register: the region's change carried
// over the destuffed bits behind it.
uint16_t region_effect(const Candidate& c, const Region& r, uint16_t frame_bits) {
  uint16_t effect = r.sent.fcs ^ r.heard.fcs;
  const auto behind = static_cast<uint16_t>(frame_bits - c.air.next - r.heard.kept);
  for (int j = 0; j < POWER_STEPS; ++j) {
    effect = ((behind >> j) & 1u) != 0 ? times(POWERS.col[j], effect) : effect;
  }
  return effect;
}

// A frame of `bits` destuffed bits can be one sent: whole bytes, a frame's
// least, within `room` bytes.
bool whole_frame(int32_t bits, uint16_t room) {
  return bits % 8 == 0 && bits >= int32_t{AX25_MIN_FRAME_LEN} * 8 && bits <= int32_t{room} * 8;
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
  return (r.sent.fcs ^ r.heard.fcs) == t && whole_frame(int32_t{frame_bits} - r.heard.kept + r.sent.kept, room);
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

// Flips the destuffed bits from `start` that are set in `mask`.
void flip_bits(uint8_t* frame, uint16_t start, uint32_t mask) {
  for (uint16_t i = start; mask != 0; ++i, mask >>= 1) {
    if ((mask & 1u) != 0) {
      put_bit(frame, i, !bit_at(frame, i));
    }
  }
}

// A flip as a change of the frame's destuffed bits from `start` on: the
// region's bits as heard and with the flip.
struct Rewrite {
  uint16_t start;
  uint8_t from;
  uint8_t to;
  uint16_t heard;
  uint16_t sent;
};

Rewrite rewrite_of(const uint8_t* frame, const Candidate& c, const Region& r) {
  Rewrite w{c.air.next, static_cast<uint8_t>(r.heard.kept), static_cast<uint8_t>(r.sent.kept), 0, r.sent_bits};
  for (uint16_t i = 0; i < w.from; ++i) {
    w.heard = static_cast<uint16_t>(w.heard | (bit_at(frame, static_cast<uint16_t>(w.start + i)) ? 1u : 0u) << i);
  }
  return w;
}

// The frame rewritten with the flips `w` (in the order they lie; those that
// change the length with their regions apart from the others), if the
// result is plausible; returns its length in bytes, or 0 with the frame as
// it was. A flip that keeps the length flips its bits, so that flips whose
// regions overlap add up.
uint16_t rewrite_if_plausible(uint8_t* frame, uint16_t frame_bits, const Rewrite* w, uint8_t n) {
  uint16_t bits = frame_bits;
  for (uint8_t i = n; i-- > 0;) {  // the last first: the regions before it stay in place
    if (w[i].from == w[i].to) {
      flip_bits(frame, w[i].start, w[i].heard ^ w[i].sent);
    } else {
      rewrite_region(frame, bits, w[i].start, w[i].from, w[i].to, w[i].sent);
      bits = static_cast<uint16_t>(bits + w[i].to - w[i].from);
    }
  }
  if (ax25_repair_plausible(frame, static_cast<uint16_t>(bits / 8 - 2))) {
    return static_cast<uint16_t>(bits / 8);
  }
  for (uint8_t i = 0; i < n; ++i) {  // the first first: the regions behind it come back in place
    if (w[i].from == w[i].to) {
      flip_bits(frame, w[i].start, w[i].heard ^ w[i].sent);
    } else {
      rewrite_region(frame, bits, w[i].start, w[i].to, w[i].from, w[i].heard);
      bits = static_cast<uint16_t>(bits + w[i].from - w[i].to);
    }
  }
  return 0;
}

// One of the least sure decisions taken the other way, the others not: its
// margin, where its region lies on air, its change of the final register
// and of the frame's length.
struct Doubt {
  uint16_t air;
  uint16_t margin;
  uint16_t effect;
  uint8_t span;
  int8_t grow : 2;     // destuffed bits it adds: a stuffed bit made or dropped
  bool simple : 1;     // two data bits flip, no stuffed bit is made or dropped
};
static_assert(sizeof(Doubt) == 8);

// The least sure decisions taken the other way two, three or four at a
// time (pairs among all, triples among the CHASE_TRIPLES least sure,
// fours among the CHASE_FOURS least sure): the set of least total margin
// whose flips give a good FCS and a whole frame, if no other has that
// margin. The sets tried are few, as each has a chance in 65536 to make a
// good FCS by accident.
constexpr uint8_t CHASE_TRIPLES = 10;
constexpr uint8_t CHASE_FOURS = 6;
constexpr uint8_t CHASE_MOST = 4;

class Chase {
 public:
  // `doubts` by rising margin.
  Chase(const Doubt* doubts, uint8_t n, uint16_t syndrome, uint16_t bits, uint16_t room)
      : doubts_(doubts), n_(n), syndrome_(syndrome), bits_(bits), room_(room) {
    for (uint8_t i = 0; i < n_; ++i) {
      growers_ |= doubts_[i].grow != 0 ? 1u << i : 0u;
    }
  }

  // The set found, one bit per doubt; 0 for none.
  uint16_t best() {
    for (uint8_t a = 0; a < n_; ++a) {
      for (uint8_t b = a + 1; b < n_; ++b) {
        const uint16_t ab = doubts_[a].effect ^ doubts_[b].effect;
        consider((1u << a) | (1u << b), ab);
        for (uint8_t c = b + 1; c < n_ && c < CHASE_TRIPLES; ++c) {
          const uint16_t abc = ab ^ doubts_[c].effect;
          consider((1u << a) | (1u << b) | (1u << c), abc);
          for (uint8_t d = c + 1; d < n_ && d < CHASE_FOURS; ++d) {
            consider((1u << a) | (1u << b) | (1u << c) | (1u << d), abc ^ doubts_[d].effect);
          }
        }
      }
    }
    return tie_ ? 0 : best_;
  }

 private:
  // `effect`: the members' effects added, right when none of them changes
  // the frame's length.
  void consider(unsigned set, uint16_t effect) {
    int32_t bits = bits_;
    if ((set & growers_) != 0) {
      if (!lengths_fit(set, bits)) {
        return;
      }
      effect = exact_effect(set);
    }
    if (effect != syndrome_ || !whole_frame(bits, room_) || !apart(set)) {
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

  // The frame's length with the set's flips, in `bits`; false when it is
  // not whole bytes.
  bool lengths_fit(unsigned set, int32_t& bits) const {
    for (uint8_t i = 0; i < n_; ++i) {
      bits += (set >> i & 1u) != 0 ? doubts_[i].grow : 0;
    }
    return bits % 8 == 0;
  }

  // The set's change of the final register where a flip changes the length:
  // the bits behind it carry the change of each flip before it over that
  // many more (or fewer) bits.
  uint16_t exact_effect(unsigned set) const {
    uint16_t effect = 0;
    int shift = 0;
    uint16_t below = UINT16_MAX;  // members from the last on air
    for (uint8_t k = 0; k < CHASE_MOST; ++k) {
      uint8_t last = UINT8_MAX;
      for (uint8_t i = 0; i < n_; ++i) {
        if ((set >> i & 1u) != 0 && doubts_[i].air < below &&
            (last == UINT8_MAX || doubts_[i].air > doubts_[last].air)) {
          last = i;
        }
      }
      if (last == UINT8_MAX) {
        break;
      }
      effect ^= carried(doubts_[last].effect, shift);
      shift += doubts_[last].grow;
      below = doubts_[last].air;
    }
    return effect;
  }

  // No two of the set's regions overlap, but where both flip data bits only
  // (their flips then add up).
  bool apart(unsigned set) const {
    for (uint8_t i = 0; i < n_; ++i) {
      for (uint8_t j = static_cast<uint8_t>(i + 1); j < n_ && (set >> i & 1u) != 0; ++j) {
        if ((set >> j & 1u) != 0 && !(doubts_[i].simple && doubts_[j].simple) &&
            doubts_[i].air < doubts_[j].air + doubts_[j].span && doubts_[j].air < doubts_[i].air + doubts_[i].span) {
          return false;
        }
      }
    }
    return true;
  }

  const Doubt* doubts_;
  uint8_t n_;
  uint16_t syndrome_;
  uint16_t bits_;
  uint16_t room_;
  unsigned growers_ = 0;  // one bit per doubt that changes the length
  uint32_t best_margin_ = UINT32_MAX;
  uint16_t best_ = 0;
  bool tie_ = false;
};

// The frame with the set's flips, if plausible (rewrite_if_plausible).
uint16_t chase_rewrite(uint8_t* frame, uint16_t bits, const Doubt* doubts, uint8_t n, uint16_t set) {
  Rewrite w[CHASE_MOST];
  uint8_t n_w = 0;
  Candidate c{AirBits{frame, bits, 0, 0, 0, false}, CRC_CCITT_INIT, 0};
  while (!c.air.at_end() && n_w < CHASE_MOST) {
    for (uint8_t i = 0; i < n; ++i) {
      if ((set >> i & 1u) != 0 && doubts[i].air == c.air.pos) {
        w[n_w++] = rewrite_of(frame, c, region_of(c));
      }
    }
    c.step();
  }
  return rewrite_if_plausible(frame, bits, w, n_w);
}

// The least sure decisions of the frame being repaired, as the pass met
// them: kept apart from the stack, which the main loop's deepest path
// (transmitting) leaves no room on for them.
Doubt chased[AFSK_DOUBTS];

// The repair of a frame whose bits on air start `skip` bits into the
// demodulator's count (where the doubts, by rising position, were counted
// from).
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
  const AfskDoubt* noted = doubts != nullptr ? doubts->doubt : nullptr;
  const uint8_t n_noted = doubts != nullptr ? std::min(doubts->count, AFSK_DOUBTS) : 0;
  uint8_t next_noted = 0;
  uint8_t n_chased = 0;

  Candidate c{AirBits{frame, bits, 0, 0, 0, false}, CRC_CCITT_INIT, t};
  // Whether a slip can give whole bytes.
  const bool slips = whole_frame(int32_t{bits} + 1, room) || whole_frame(int32_t{bits} - 1, room);
  Rewrite found{};
  int matches = 0;
  while (!c.air.at_end()) {
    const uint16_t pos = static_cast<uint16_t>(c.air.pos + skip);
    while (next_noted < n_noted && noted[next_noted].pos < pos) {
      ++next_noted;
    }
    const bool doubted = next_noted < n_noted && noted[next_noted].pos == pos;
    // A slip, where the length wants one; the region only where the change
    // may repair the frame. Slips that give the same bits are tried once:
    // a one lost or doubled in a run of ones at the run's start, a zero
    // lost only before a one (before a zero it is a one lost one bit on).
    const bool here = c.air.peek();
    const bool near = slips && near_stuffing(c, 1);
    for (const Change slip : {Change::LostOne, Change::LostZero, Change::ExtraOne}) {
      const bool once = slip == Change::LostZero ? here : !c.air.last && (slip == Change::LostOne || here);
      if (once && whole_frame(int32_t{bits} + (slip == Change::ExtraOne ? -1 : 1), room) &&
          (near || plain_repairs(c, slip))) {
        const Region r = region_of(c, slip);
        if (region_repairs(c, r, bits, room)) {
          found = rewrite_of(frame, c, r);
          ++matches;
        }
      }
    }
    if (!doubted && !near_stuffing(c, 2) && !plain_repairs(c, Change::Flip)) {
      c.step();
      continue;
    }
    const Region r = region_of(c);
    if (region_repairs(c, r, bits, room)) {
      found = rewrite_of(frame, c, r);
      ++matches;
    }
    if (doubted && r.valid) {
      // By rising margin.
      uint8_t j = n_chased++;
      for (; j > 0 && chased[j - 1].margin > noted[next_noted].margin; --j) {
        chased[j] = chased[j - 1];
      }
      chased[j] = Doubt{c.air.pos, noted[next_noted].margin, region_effect(c, r, bits), r.span,
                        static_cast<int8_t>(r.sent.kept - r.heard.kept), !r.heard.dropped && !r.sent.dropped};
    }
    c.step();
  }
  // Two different flips that both make a good FCS: the frame was damaged
  // in more places, and neither can be trusted.
  if (matches > 1) {
    return 0;
  }
  if (matches == 1) {
    const uint16_t len = rewrite_if_plausible(frame, bits, &found, 1);
    if (len != 0) {
      return len;
    }
  }
  const uint16_t set = Chase(chased, n_chased, syndrome, bits, room).best();
  return set == 0 ? 0 : chase_rewrite(frame, bits, chased, n_chased, set);
}

// Flags of the preamble that the demodulator got wrong come before the
// frame as bytes of it: up to this many are tried away.
constexpr uint8_t REPAIR_LEAD_FLAGS = 3;

// The destuffed bits that the first `bytes` bytes on air leave in front of
// the frame, where the destuffing behind them goes on as after a flag
// (their last bit a zero, kept or dropped as a stuffed bit, or fewer than
// five ones before the frame's first bit, a zero); 0 where not. A flag
// whose first or last tone was misheard leaves seven: five of its ones
// and a zero dropped as stuffed.
uint16_t lead_kept(const uint8_t* frame, uint16_t bits, uint8_t bytes) {
  uint16_t kept = 0;
  uint8_t ones = 0;
  for (uint16_t air = 0; air < bytes * 8; ++air) {
    if (ones == STUFF_RUN) {
      ones = 0;  // the zero the deframer dropped
      continue;
    }
    if (kept == bits) {
      return 0;
    }
    ones = bit_at(frame, kept++) ? static_cast<uint8_t>(ones + 1) : 0;
  }
  return ones == 0 || (ones < STUFF_RUN && kept < bits && !bit_at(frame, kept)) ? kept : 0;
}

}  // namespace

uint16_t ax25_repair_frame(uint8_t* frame, uint16_t bits, uint16_t room, AfskDoubts* doubts) {
  for (uint8_t i = 1; doubts != nullptr && i < doubts->count && i < AFSK_DOUBTS; ++i) {
    const AfskDoubt d = doubts->doubt[i];
    uint8_t j = i;
    for (; j > 0 && doubts->doubt[j - 1].pos > d.pos; --j) {
      doubts->doubt[j] = doubts->doubt[j - 1];
    }
    doubts->doubt[j] = d;
  }
  for (uint8_t lead = 0; lead <= REPAIR_LEAD_FLAGS; ++lead) {
    const uint16_t kept = lead == 0 ? 0 : lead_kept(frame, bits, lead);
    if (lead > 0 && kept == 0) {
      return 0;
    }
    // The frame behind the lead, moved up to a whole byte (and back after).
    const auto at = static_cast<uint16_t>((kept + 7) / 8);
    const int up = at * 8 - kept;
    const auto frame_bits = static_cast<uint16_t>(bits - kept);
    if (uint32_t{at} * 8 + frame_bits > uint32_t{room} * 8) {
      return 0;
    }
    // What the move writes past the frame's end: the rest of its last
    // byte and at most one more.
    const uint16_t past = bits / 8;
    const uint8_t keep_low = static_cast<uint8_t>((1u << (bits % 8)) - 1);
    uint8_t saved[2] = {};
    if (up != 0) {
      saved[0] = frame[past];
      saved[1] = past + 1 < room ? frame[past + 1] : uint8_t{0};
    }
    shift_bits(frame, kept, bits, up);
    const uint16_t len = repair_from(frame + at, frame_bits, static_cast<uint16_t>(room - at), doubts,
                                     static_cast<uint16_t>(lead * 8));
    if (len != 0) {
      std::memmove(frame, frame + at, len);
      return len;
    }
    shift_bits(frame, static_cast<uint16_t>(at * 8), static_cast<uint16_t>(at * 8 + frame_bits), -up);
    if (up != 0) {
      frame[past] = static_cast<uint8_t>((frame[past] & keep_low) | (saved[0] & ~keep_low));
      if (past + 1 < room) {
        frame[past + 1] = saved[1];
      }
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
