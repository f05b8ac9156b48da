// Carrier detector: a bit clock of its own, pulled toward the tone changes,
// and a score of how many of the recent changes fell on its grid.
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

struct CarrierState {
  uint8_t phase;
  uint8_t since;  // samples since the last tone change, saturating
  int8_t score;
  bool mark;
  uint8_t history[CARRIER_HISTORY];  // recent sample levels >> CARRIER_HISTORY_SHIFT
  uint8_t at;                        // next slot of history
};

CarrierState carrier;

uint16_t carrier_peak(uint16_t peak, uint16_t level) {
  const auto decayed = static_cast<uint16_t>(peak - (peak >> CARRIER_PEAK_DECAY_SHIFT));
  return level > decayed ? level : decayed;
}

}  // namespace

void afsk_carrier_reset() {
  carrier = CarrierState{};
  afsk_carrier_detected = false;
  afsk_carrier_mark_peak = 0;
  afsk_carrier_space_peak = 0;
}

void afsk_carrier_sample(const Afsk* afsk, int16_t sample, bool mark) {
  if (afsk->sending) {
    carrier.score = 0;
    carrier.since = CARRIER_QUIET;
    afsk_carrier_detected = false;
    return;
  }
  carrier.phase = static_cast<uint8_t>(carrier.phase + CARRIER_STEP);
  if (carrier.since != UINT8_MAX) {
    ++carrier.since;
  }
  int8_t score = carrier.score;
  if (mark != carrier.mark) {
    carrier.mark = mark;
    const auto error = static_cast<int8_t>(carrier.phase);
    const bool on_grid = error > -CARRIER_WINDOW && error < CARRIER_WINDOW && carrier.since >= CARRIER_MIN_GAP;
    score = on_grid ? static_cast<int8_t>(score + CARRIER_GOOD) : static_cast<int8_t>(score - CARRIER_BAD);
    score = score > CARRIER_SCORE_MAX ? CARRIER_SCORE_MAX : score < 0 ? int8_t{0} : score;
    const int pull = score <= CARRIER_HUNTING ? error : error >> CARRIER_PULL_SHIFT;
    carrier.phase = static_cast<uint8_t>(carrier.phase - pull);
    carrier.since = 0;
  } else if (carrier.since > CARRIER_QUIET) {
    score = 0;
  }
  carrier.score = score;

  bool detected = afsk_carrier_detected;
  if (!detected && score >= CARRIER_ON) {
    detected = true;
    afsk_carrier_mark_peak = 0;
    afsk_carrier_space_peak = 0;
  } else if (detected && score == 0) {
    detected = false;
  }
  afsk_carrier_detected = detected;
  const auto level = static_cast<uint16_t>(sample < 0 ? -sample : sample);
  carrier.history[carrier.at] = static_cast<uint8_t>(level >> CARRIER_HISTORY_SHIFT);
  if (detected && carrier.since >= CARRIER_SETTLED) {
    const uint8_t then = carrier.history[(carrier.at - CARRIER_LEVEL_DELAY) & (CARRIER_HISTORY - 1)];
    volatile uint16_t& peak = mark ? afsk_carrier_mark_peak : afsk_carrier_space_peak;
    peak = carrier_peak(peak, static_cast<uint16_t>(then << CARRIER_HISTORY_SHIFT));
  }
  carrier.at = static_cast<uint8_t>((carrier.at + 1) & (CARRIER_HISTORY - 1));
}
