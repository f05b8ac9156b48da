// Carrier detector: a bit clock of its own, pulled toward the tone changes,
// and a score of how many of the recent changes fell on its grid; beside it
// a fast path that hears the constant envelope of a tone within two bits.
#include "aprs/afsk_carrier.h"

volatile bool afsk_carrier_detected = false;
volatile uint16_t afsk_carrier_mark_peak = 0;
volatile uint16_t afsk_carrier_space_peak = 0;

namespace {

// The clock's phase runs once round (256 steps) per bit; a tone change
// should come at phase 0.
constexpr uint8_t CARRIER_STEP = 256 / SAMPLEPERBIT;
// A change within 9/8 of a sample of the grid is on it: the demodulators
// decide tones sample by sample, and a change from mark to space shows up
// about a sample later or sooner than one from space to mark. A change at a
// random moment lands in the window a little less than one time in three.
constexpr int CARRIER_WINDOW = CARRIER_STEP * 9 / 8;
// Two changes less than six samples apart are noise: on air they are a
// whole bit apart at least.
constexpr uint8_t CARRIER_MIN_GAP = SAMPLEPERBIT - 2;
// Score: one up for a change on the grid, two down for one off it, kept in
// 0..CARRIER_SCORE_MAX so that a departed carrier is forgotten within a few
// changes. The carrier rises at CARRIER_ON changes on the grid in a row
// (the third pair of changes of a flag preamble, 20 to 30 bits in) and falls
// when the score is back at zero. Noise of any level and shape then reads
// busy well under 1 % of the time (velmora-carrier).
constexpr int8_t CARRIER_SCORE_MAX = 8;
constexpr int8_t CARRIER_ON = 5;
constexpr int8_t CARRIER_GOOD = 1;
constexpr int8_t CARRIER_BAD = 2;
// While hunting the clock jumps to each change; once a few changes agree it
// is only pulled a quarter of the way.
constexpr int8_t CARRIER_HUNTING = 1;
constexpr int CARRIER_PULL_SHIFT = 2;
// Bit stuffing allows at most six ones in a row (seven bit times of one
// tone, in a flag): no change for longer than this is the end of the carrier.
constexpr uint8_t CARRIER_QUIET = 10 * SAMPLEPERBIT;
// Peaks decay with a time constant of 1024 samples (0.1 s). A demodulator
// decides a tone some samples after it began (about 4 for the correlator,
// 12 for the balanced one): each decision is paired with the sample
// CARRIER_LEVEL_DELAY before it, and only once it has stood for two bits, so
// that the pair lies inside one tone for any delay up to that one.
constexpr uint8_t CARRIER_LEVEL_DELAY = 14;
constexpr uint8_t CARRIER_SETTLED = 2 * SAMPLEPERBIT;
constexpr uint8_t CARRIER_HISTORY = 16;  // a power of two above the delay
constexpr int CARRIER_HISTORY_SHIFT = 4;  // levels kept in 8 bits
static_assert(CARRIER_HISTORY > CARRIER_LEVEL_DELAY && (CARRIER_HISTORY & (CARRIER_HISTORY - 1)) == 0);
constexpr int CARRIER_PEAK_DECAY_SHIFT = 10;

// Fast path. For one tone of 1200 or 2200 Hz at 9600 samples a second, of
// amplitude A and whatever its phase,
//   E = 3 x[n-2]^2 - 2 x[n-1] x[n-3] - x[n] x[n-4]
// is 2 A^2 within 2 %, constant from sample to sample (the energy operators
// x[n]^2 - x[n-k] x[n+k] of spans 1 and 2 weighted so that both tones give
// the same), and zero for a constant offset. Noise of any shape makes it
// wander by about its own mean from one sample to the next. Over a block of
// CARRIER_BLOCK samples the sum of the steps |E[n] - E[n-1]| against the sum
// of E tells the two apart at any level: a block is steady when the steps
// add up to less than CARRIER_STEADY/64 of the energy. A tone change
// of the carrier upsets only the block it falls in.
constexpr uint8_t CARRIER_BLOCK = SAMPLEPERBIT;
constexpr int32_t CARRIER_STEADY = 10;
// Less energy than this over a block (a tone of about 12 codes) is silence
// or the last bit of the ADC toggling.
constexpr int32_t CARRIER_ENERGY_FLOOR = CARRIER_BLOCK * 2 * 12 * 12;
// A steady envelope at another frequency (noise clipped by the radio) is
// no carrier: for a tone, x[n-1] + x[n+1] = 2 cos(w) x[n], so over the block
// the sum of x[n] (x[n-1] + x[n+1]) against that of x[n]^2 is 2 cos(w), which
// must lie within CARRIER_COS_TOLERANCE of a tone's (in 1/2^CARRIER_COS_SHIFT;
// about 30 Hz either side of each tone: the grid score hears a carrier
// further off).
constexpr int CARRIER_COS_SHIFT = 7;
constexpr int32_t carrier_cos(int hz) {
  return static_cast<int32_t>(2 * afsk_cos(2 * AFSK_PI * hz / SAMPLERATE) * (1 << CARRIER_COS_SHIFT) + 0.5);
}
constexpr int32_t CARRIER_COS_MARK = carrier_cos(FREQ_MARK);
constexpr int32_t CARRIER_COS_SPACE = carrier_cos(FREQ_SPACE);
constexpr int32_t CARRIER_COS_TOLERANCE = 4;
// A block ends every half block, so that one lies wholly inside a tone
// within 1.5 bits of its start (the energy needs four samples more).
constexpr uint8_t CARRIER_HALF = CARRIER_BLOCK / 2;
// E reaches this many samples back.
constexpr uint8_t CARRIER_REACH = 4;
static_assert(CARRIER_REACH <= CARRIER_HALF);
// A steady block raises the carrier and holds it for this many half blocks
// (three bits) after the last steady one, until the grid score, a tone
// change or two later, holds it from there on.
constexpr uint8_t CARRIER_STEADY_HOLD = 6;
// Sums of E over a block stay inside 32 bits: |x| <= 4095 gives |E| <= 6 * 4095^2.
static_assert(int64_t{CARRIER_BLOCK} * 2 * 6 * 4095 * 4095 < INT32_MAX);

// Sums of the fast path over half a block: a block is the half before and
// the half just done, so each sample is added once, not once per block.
struct CarrierSums {
  int32_t energy;  // of E
  int32_t steps;   // of |E[n] - E[n-1]|
  int32_t power;   // of x[n-2]^2
  int32_t lag;     // of x[n-2] (x[n-1] + x[n-3])
};

struct CarrierState {
  uint8_t phase;
  uint8_t since;  // samples since the last tone change, saturating
  int8_t score;
  bool mark;
  uint8_t history[CARRIER_HISTORY];  // recent sample levels >> CARRIER_HISTORY_SHIFT
  uint8_t at;                        // next slot of history
  // The fast path's samples, oldest first: the last CARRIER_REACH of the
  // half block before, then this half block's.
  int16_t x[CARRIER_REACH + CARRIER_HALF];
  int32_t energy;       // E of the last sample of the half block before
  CarrierSums earlier;  // the sums of the half block before
  uint8_t half_at;  // samples of this half block so far
  uint8_t steady;   // half blocks left of the hold of the last steady block
};

CarrierState carrier;

uint16_t carrier_peak(uint16_t peak, uint16_t level) {
  const auto decayed = static_cast<uint16_t>(peak - (peak >> CARRIER_PEAK_DECAY_SHIFT));
  return level > decayed ? level : decayed;
}

// Whether a block of the fast path is steady, at a tone.
bool carrier_steady(const CarrierSums& block) {
  if (block.energy <= CARRIER_ENERGY_FLOOR || block.steps >= (block.energy >> 6) * CARRIER_STEADY) {
    return false;
  }
  const int32_t unit = block.power >> CARRIER_COS_SHIFT;
  const int32_t to_mark = block.lag - unit * CARRIER_COS_MARK;
  const int32_t to_space = block.lag - unit * CARRIER_COS_SPACE;
  const int32_t tolerance = unit * CARRIER_COS_TOLERANCE;
  return (to_mark < tolerance && to_mark > -tolerance) || (to_space < tolerance && to_space > -tolerance);
}

// The fast path's sums of a half block, from the samples kept, and the
// hold decided by the block that ends with it. Out of line, so that the
// other samples of a half block are only kept.
[[gnu::noinline]] void carrier_half_block() {
  int16_t* const x = carrier.x;
  CarrierSums half{0, 0, 0, 0};
  int32_t last = carrier.energy;
#pragma GCC unroll 4
  for (int k = 0; k < CARRIER_HALF; ++k) {
    const int32_t x0 = x[k + CARRIER_REACH], x1 = x[k + 3], x2 = x[k + 2], x3 = x[k + 1], x4 = x[k];
    const int32_t power = x2 * x2;
    const int32_t energy = 3 * power - 2 * x1 * x3 - x0 * x4;
    const int32_t step = energy - last;
    last = energy;
    // The first step of a block reaches back into the one before; a tone
    // that starts in the middle of a block leaves that block unsteady.
    half.energy += energy;
    half.steps += step < 0 ? -step : step;
    half.power += power;
    half.lag += x2 * (x1 + x3);
  }
  carrier.energy = last;
#pragma GCC unroll 4
  for (int k = 0; k < CARRIER_REACH; ++k) {
    x[k] = x[k + CARRIER_HALF];
  }
  const CarrierSums& earlier = carrier.earlier;
  const CarrierSums block{earlier.energy + half.energy, earlier.steps + half.steps, earlier.power + half.power,
                          earlier.lag + half.lag};
  const uint8_t steady = carrier.steady;
  carrier.steady = carrier_steady(block) ? CARRIER_STEADY_HOLD : steady > 0 ? static_cast<uint8_t>(steady - 1) : 0;
  carrier.earlier = half;
}

// One sample into the fast path.
inline void carrier_fast(int16_t sample) {
  const uint8_t at = carrier.half_at;
  carrier.x[CARRIER_REACH + at] = sample;
  if (at != CARRIER_HALF - 1) {
    carrier.half_at = static_cast<uint8_t>(at + 1);
    return;
  }
  carrier.half_at = 0;
  carrier_half_block();
}

}  // namespace

void afsk_carrier_reset() {
  carrier = CarrierState{};
  afsk_carrier_detected = false;
  afsk_carrier_mark_peak = 0;
  afsk_carrier_space_peak = 0;
}

void afsk_carrier_sample(const Afsk* afsk, int16_t sample, bool mark) {
  CarrierState& c = carrier;
  if (afsk->sending) {
    c.score = 0;
    c.since = CARRIER_QUIET;
    c.steady = 0;
    afsk_carrier_detected = false;
    return;
  }
  carrier_fast(sample);
  const uint8_t steady = c.steady;
  auto phase = static_cast<uint8_t>(c.phase + CARRIER_STEP);
  // Kept at CARRIER_QUIET + 1 at most: every longer quiet is the same.
  auto since = static_cast<uint8_t>(c.since + 1);
  int8_t score = c.score;
  if (mark != c.mark) {
    c.mark = mark;
    const auto error = static_cast<int8_t>(phase);
    const bool on_grid = error > -CARRIER_WINDOW && error < CARRIER_WINDOW && since >= CARRIER_MIN_GAP;
    score = on_grid ? static_cast<int8_t>(score + CARRIER_GOOD) : static_cast<int8_t>(score - CARRIER_BAD);
    score = score > CARRIER_SCORE_MAX ? CARRIER_SCORE_MAX : score < 0 ? int8_t{0} : score;
    const int pull = score <= CARRIER_HUNTING ? error : error >> CARRIER_PULL_SHIFT;
    phase = static_cast<uint8_t>(phase - pull);
    since = 0;
  } else if (since > CARRIER_QUIET) {
    score = 0;
    since = CARRIER_QUIET + 1;
  }
  c.phase = phase;
  c.since = since;
  c.score = score;

  bool detected = afsk_carrier_detected;
  if (!detected) {
    if (score >= CARRIER_ON || steady == CARRIER_STEADY_HOLD) {
      detected = true;
      afsk_carrier_detected = true;
      afsk_carrier_mark_peak = 0;
      afsk_carrier_space_peak = 0;
    }
  } else if (score == 0 && steady == 0) {
    detected = false;
    afsk_carrier_detected = false;
  }
  const uint8_t at = c.at;
  const auto level = static_cast<uint16_t>(sample < 0 ? -sample : sample);
  c.history[at] = static_cast<uint8_t>(level >> CARRIER_HISTORY_SHIFT);
  c.at = static_cast<uint8_t>((at + 1) & (CARRIER_HISTORY - 1));
  if (detected && since >= CARRIER_SETTLED) {
    const uint8_t then = c.history[(at - CARRIER_LEVEL_DELAY) & (CARRIER_HISTORY - 1)];
    volatile uint16_t& peak = mark ? afsk_carrier_mark_peak : afsk_carrier_space_peak;
    peak = carrier_peak(peak, static_cast<uint16_t>(then << CARRIER_HISTORY_SHIFT));
  }
}
