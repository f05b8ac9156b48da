// Carrier detector: a bit clock of its own, pulled toward the tone changes,
// and a score of how many of the recent changes fell on its grid; beside it
// a fast path that hears a steady tone within two bits.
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

// Fast path. For one tone of angular frequency w (a sample apart), whatever
// its amplitude and phase, u[n] + u[n-2] = 2 cos(w) u[n-1]: the residual
//   e[n] = u[n] + u[n-2] - c u[n-1]
// of a notch at c = 2 cos(w) is zero. Noise added to the tone passes the
// notch and makes the residual as large as itself, no more: the tone's part
// cancels exactly, however loud. Noise alone leaves much of its power in
// the residual of either tone's notch. The notch lifts noise far from its
// tone, so each tone is fitted to the samples through a filter that leans
// the other way: u[n] = x[n] + x[n-1] (nothing at 4800 Hz) for mark,
// x[n] - x[n-1] (nothing at DC) for space. The audio fits the tone when the
// sum of e[n]^2 is below CARRIER_STEADY/64 of the sum P of u[n-1]^2.
// The sums forget 1/2^CARRIER_LEAK a sample; they take the samples a pair
// at a time, and the fit is judged after each pair. They weigh about the
// last 15 samples, a bit and a half, as much as a plain sum of 15 would: a
// tone under noise 10 dB below it is told from noise of the tone band
// within two bits, and after silence within one.
constexpr int CARRIER_LEAK = 3;
constexpr uint8_t CARRIER_EVERY = 2;  // samples a judgement: the pair of carrier_pair()
constexpr int32_t CARRIER_STEADY = 8;
// Less power than this (a tone of about 7 codes at mark, 9 at space) is
// silence or the last bit of the ADC toggling.
constexpr int32_t CARRIER_POWER_FLOOR = (1 << CARRIER_LEAK) * 12 * 12 / 2;
// A steady tone at another frequency (noise clipped by the radio) is no
// carrier: with L the sum of u[n-1] (u[n] + u[n-2]), L / P is 2 cos(w),
// which must lie within CARRIER_COS_TOLERANCE of the tone's (in
// 1/2^CARRIER_COS_SHIFT: about 50 Hz either side of mark, 35 of space; the
// grid hears a carrier further off).
constexpr int CARRIER_COS_SHIFT = 7;
constexpr int32_t carrier_cos(int hz) {
  return static_cast<int32_t>(2 * afsk_cos(2 * AFSK_PI * hz / SAMPLERATE) * (1 << CARRIER_COS_SHIFT) + 0.5);
}
constexpr int32_t CARRIER_COS_MARK = carrier_cos(FREQ_MARK);
constexpr int32_t CARRIER_COS_SPACE = carrier_cos(FREQ_SPACE);
constexpr int32_t CARRIER_COS_TOLERANCE = 6;
// A fit raises the carrier, but holds it for a judgement only: noise that
// looks like a tone for a moment costs little busy time. After
// CARRIER_CONFIRM fits in a row (a bit) the last holds it for four bits,
// which bridges the one-bit tone of a flag and the samples the sums take
// to forget it, until the grid score, a tone change or two later, holds it
// from there on.
constexpr uint8_t CARRIER_FIRST_HOLD = 1;
constexpr uint8_t CARRIER_CONFIRM = 4;
constexpr uint8_t CARRIER_STEADY_HOLD = 4 * SAMPLEPERBIT / CARRIER_EVERY;
// |x| <= 4095: a sum settles below the largest terms of a pair divided by
// what it forgets of itself over a pair, 1 - (1 - 1/2^CARRIER_LEAK)^2. The
// residual is x[n] +- x[n-3] + k (x[n-1] +- x[n-2]), with k = 1 - c at mark
// and -(1 + c) at space.
constexpr int64_t carrier_settled(int64_t term) {
  return CARRIER_EVERY * term * (int64_t{1} << (2 * CARRIER_LEAK)) / ((int64_t{1} << (CARRIER_LEAK + 1)) - 1);
}
constexpr int64_t carrier_residual_max(int32_t k) {  // k in 1/2^CARRIER_COS_SHIFT
  return 2 * 4095 + ((k < 0 ? -k : k) * 2 * 4095 >> CARRIER_COS_SHIFT) + 1;
}
constexpr int64_t CARRIER_MARK_MAX = carrier_residual_max((1 << CARRIER_COS_SHIFT) - CARRIER_COS_MARK);
constexpr int64_t CARRIER_SPACE_MAX = carrier_residual_max((1 << CARRIER_COS_SHIFT) + CARRIER_COS_SPACE);
static_assert(carrier_settled(CARRIER_MARK_MAX * CARRIER_MARK_MAX) <= UINT32_MAX);
static_assert(carrier_settled(CARRIER_SPACE_MAX * CARRIER_SPACE_MAX) <= UINT32_MAX);
static_assert(carrier_settled(int64_t{2 * 4095} * (4 * 4095)) <= INT32_MAX);

// The forgetting sums of one tone's fit: of the residual e[n]^2, of
// u[n-1] (u[n] + u[n-2]) and of u[n-1]^2.
struct CarrierFit {
  uint32_t residual;
  int32_t lag, power;
};

struct CarrierState {
  uint8_t phase;
  uint8_t since;  // samples since the last tone change, saturating
  int8_t score;
  bool mark;
  uint8_t history[CARRIER_HISTORY];  // recent sample levels >> CARRIER_HISTORY_SHIFT
  uint8_t at;                        // next slot of history
  bool pending;                      // x1 waits for the sample after it
  int16_t x1;                        // that sample
  uint8_t run;                       // judgements in a row that fit, up to CARRIER_CONFIRM
  uint8_t steady;                    // judgements left of the carrier's hold
  int16_t x2, x3, x4;                // the last samples the fits took, newest first
  CarrierFit fit_mark, fit_space;
};

CarrierState carrier;

uint16_t carrier_peak(uint16_t peak, uint16_t level) {
  const auto decayed = static_cast<uint16_t>(peak - (peak >> CARRIER_PEAK_DECAY_SHIFT));
  return level > decayed ? level : decayed;
}

// What a sum keeps of itself over a pair of samples: (1 - 1/2^CARRIER_LEAK)^2,
// exactly.
[[gnu::always_inline]] inline uint32_t carrier_kept(uint32_t sum) {
  return sum - (sum >> (CARRIER_LEAK - 1)) + (sum >> (2 * CARRIER_LEAK));
}
[[gnu::always_inline]] inline int32_t carrier_kept(int32_t sum) {
  return sum - (sum >> (CARRIER_LEAK - 1)) + (sum >> (2 * CARRIER_LEAK));
}

// The two newest residuals into the fit of the tone of c = 2 cos(w) (in
// 1/2^CARRIER_COS_SHIFT), from the filtered samples u0 (newest) to u3; and
// whether the fit holds.
template <int32_t C>
[[gnu::always_inline]] inline bool carrier_fit(CarrierFit& fit, int32_t u0, int32_t u1, int32_t u2, int32_t u3) {
  const int32_t newer = u0 + u2, older = u1 + u3;
  const int32_t e_newer = newer - ((C * u1) >> CARRIER_COS_SHIFT);
  const int32_t e_older = older - ((C * u2) >> CARRIER_COS_SHIFT);
  const uint32_t residual =
      carrier_kept(fit.residual) + static_cast<uint32_t>(e_newer * e_newer) + static_cast<uint32_t>(e_older * e_older);
  const int32_t lag = carrier_kept(fit.lag) + u1 * newer + u2 * older;
  const int32_t power = carrier_kept(fit.power) + u1 * u1 + u2 * u2;
  fit.residual = residual;
  fit.lag = lag;
  fit.power = power;
  if (power <= CARRIER_POWER_FLOOR) {
    return false;
  }
  const int32_t unit = power >> CARRIER_COS_SHIFT;
  const int32_t off = lag - unit * C;
  const int32_t tolerance = unit * CARRIER_COS_TOLERANCE;
  return off < tolerance && off > -tolerance && residual < static_cast<uint32_t>(power >> 6) * CARRIER_STEADY;
}

// Two samples into the fast path, older first, and the judgement of the fit.
// Out of line, so that the sample between is only kept.
[[gnu::noinline]] void carrier_pair(int32_t x1, int32_t x0) {
  CarrierState& c = carrier;
  const int32_t x2 = c.x2, x3 = c.x3, x4 = c.x4;
  c.x4 = static_cast<int16_t>(x2);
  c.x3 = static_cast<int16_t>(x1);
  c.x2 = static_cast<int16_t>(x0);
  const bool mark = carrier_fit<CARRIER_COS_MARK>(c.fit_mark, x0 + x1, x1 + x2, x2 + x3, x3 + x4);
  const bool space = carrier_fit<CARRIER_COS_SPACE>(c.fit_space, x0 - x1, x1 - x2, x2 - x3, x3 - x4);
  const uint8_t steady = c.steady;
  const bool fits = mark || space;
  if (fits) {
    const uint8_t run = c.run < CARRIER_CONFIRM ? static_cast<uint8_t>(c.run + 1) : c.run;
    c.run = run;
    c.steady = run >= CARRIER_CONFIRM ? CARRIER_STEADY_HOLD : steady > CARRIER_FIRST_HOLD ? steady : CARRIER_FIRST_HOLD;
  } else {
    c.run = 0;
    c.steady = steady > 0 ? static_cast<uint8_t>(steady - 1) : 0;
  }
}

// One sample into the fast path.
inline void carrier_fast(int16_t sample) {
  CarrierState& c = carrier;
  if (!c.pending) {
    c.pending = true;
    c.x1 = sample;
    return;
  }
  c.pending = false;
  carrier_pair(c.x1, sample);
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
    c.run = 0;
    afsk_carrier_detected = false;
    return;
  }
  // While the grid is sure of a carrier the fast path has nothing to add and
  // rests; it takes up again, from where its sums were, once the grid
  // doubts.
  if (c.score < CARRIER_SCORE_MAX) {
    carrier_fast(sample);
  } else {
    c.run = 0;
    c.steady = 0;
  }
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
    if (score >= CARRIER_ON || steady != 0) {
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
