// Balanced AFSK demodulator: a low-pass decimator over the ADC readings, a
// band-pass, an emphasis that follows the twist, quadrature detectors for
// mark and space with a peak and valley tracking gain each, a bit clock that follows phase and rate from
// interpolated transition times, NRZI into the HDLC deframer; and a second
// slicer on the same detectors with a clock and a deframer of its own.
#include "aprs/afsk_balanced.h"

#include <array>

#include "aprs/ax25.h"
#include "aprs/crc.h"
#include "fx25/fx25_rx.h"

namespace {

// --- Decimation ------------------------------------------------------------------
// The ADC reads 38 400 times a second; the plain sum of four readings lets
// everything between 4.8 and 14 kHz fold into the tone band, where the
// noise of a pre-emphasised discriminator output is strongest. A windowed
// low-pass over the last DEC_LEN readings (cut-off 4 kHz, gain 2 like the
// halved sum of four) makes each demodulator sample instead.
constexpr int DEC_GROUP = 4;  // readings per demodulator sample
constexpr int DEC_LEN = 16;
constexpr int DEC_GROUPS = DEC_LEN / DEC_GROUP;
constexpr int DEC_Q = 12;
constexpr double DEC_CUTOFF = 4000.0 / (SAMPLERATE * DEC_GROUP);

constexpr std::array<int16_t, DEC_LEN> dec_coefs() {
  double h[DEC_LEN]{};
  double sum = 0;
  for (int k = 0; k < DEC_LEN; ++k) {
    const double t = k - (DEC_LEN - 1) / 2.0;
    const double x = 2 * AFSK_PI * DEC_CUTOFF * t;
    const double window = 0.54 - 0.46 * afsk_cos(2 * AFSK_PI * (k + 0.5) / DEC_LEN);
    h[k] = afsk_sin(x) / x * window;
    sum += h[k];
  }
  std::array<int16_t, DEC_LEN> c{};
  for (int k = 0; k < DEC_LEN; ++k) {
    c[k] = static_cast<int16_t>(h[k] / sum * 2 * (1 << DEC_Q) + 0.5);
  }
  return c;
}
constexpr std::array<int16_t, DEC_LEN> DEC_COEF = dec_coefs();
constexpr int32_t dec_gain() {
  int32_t g = 0;
  for (const int16_t c : DEC_COEF) {
    g += c;
  }
  return g;
}
// Mid-scale of the 12-bit readings through the filter.
constexpr int32_t DEC_CENTRE = dec_gain() * 4095 / 2;

// --- Band-pass before the detectors ------------------------------------------------
// Two-pole sections (bilinear transform) that keep the noise beside the tone
// band, which emphasised audio lifts far above the weaker tone, out of the
// detectors' side lobes. Coefficients Q13; the state is the last two inputs
// and outputs of each section.
constexpr int BPF_Q = 13;

struct Biquad {
  int32_t b0, b1, b2, a1, a2;
};

enum class BiquadKind : uint8_t { LOWPASS, HIGHPASS };

constexpr int32_t bpf_fixed(double v) { return static_cast<int32_t>(v * (1 << BPF_Q) + (v < 0 ? -0.5 : 0.5)); }

constexpr Biquad bpf_section(BiquadKind kind, double hz, double q) {
  const double w = 2 * AFSK_PI * hz / SAMPLERATE;
  const double alpha = afsk_sin(w) / (2 * q);
  const double c = afsk_cos(w);
  const double a0 = 1 + alpha;
  const double b1 = kind == BiquadKind::LOWPASS ? 1 - c : -(1 + c);
  const double b0 = kind == BiquadKind::LOWPASS ? (1 - c) / 2 : (1 + c) / 2;
  return Biquad{bpf_fixed(b0 / a0), bpf_fixed(b1 / a0), bpf_fixed(b0 / a0), bpf_fixed(-2 * c / a0),
                bpf_fixed((1 - alpha) / a0)};
}

constexpr Biquad BPF[] = {
    bpf_section(BiquadKind::HIGHPASS, 900, 0.5412),
    bpf_section(BiquadKind::HIGHPASS, 900, 1.3066),
    bpf_section(BiquadKind::LOWPASS, 2500, 0.5412),
    bpf_section(BiquadKind::LOWPASS, 2500, 1.3066),
};
constexpr int BPF_SECTIONS = sizeof BPF / sizeof BPF[0];

struct BiquadState {
  int32_t x1, x2, y1, y2;
};

inline int32_t bpf_step(const Biquad& c, BiquadState& st, int32_t x) {
  const int32_t y = (c.b0 * x + c.b1 * st.x1 + c.b2 * st.x2 - c.a1 * st.y1 - c.a2 * st.y2) >> BPF_Q;
  st.x2 = st.x1;
  st.x1 = x;
  st.y2 = st.y1;
  st.y1 = y;
  return y;
}

// --- Tone detectors -----------------------------------------------------------
// Each detector sums the last DET_LEN samples mixed with a cosine and a sine
// of its tone (the local oscillator runs on with the sample count), kept as
// running sums: add the newest product, take away the one that leaves the
// window. Integer sums, so nothing drifts. The magnitude equals that of a
// correlation with a fixed table, whatever the tone's phase. Ten samples (a
// quarter bit more than one) narrow the detectors against noise more than
// they smear neighbouring bits; a tapered window would widen the main lobe
// until one tone's detector hears the other.
constexpr int DET_LEN = 10;
constexpr double LO_SCALE = 4095;
// Both tones repeat after LO_PERIOD samples: 1200 Hz after 8, 2200 Hz after 48.
constexpr int LO_PERIOD = 48;
static_assert(LO_PERIOD * FREQ_MARK % SAMPLERATE == 0 && LO_PERIOD * FREQ_SPACE % SAMPLERATE == 0);

struct LoEntry {
  int16_t mark_cos, mark_sin, space_cos, space_sin;
};

constexpr int16_t lo_value(double v) { return static_cast<int16_t>(v < 0 ? v - 0.5 : v + 0.5); }

constexpr std::array<LoEntry, LO_PERIOD> lo_table() {
  std::array<LoEntry, LO_PERIOD> t{};
  for (int n = 0; n < LO_PERIOD; ++n) {
    const double m = 2 * AFSK_PI * FREQ_MARK * n / SAMPLERATE;
    const double sp = 2 * AFSK_PI * FREQ_SPACE * n / SAMPLERATE;
    t[n] = LoEntry{lo_value(afsk_cos(m) * LO_SCALE), lo_value(afsk_sin(m) * LO_SCALE),
                   lo_value(afsk_cos(sp) * LO_SCALE), lo_value(afsk_sin(sp) * LO_SCALE)};
  }
  return t;
}
constexpr std::array<LoEntry, LO_PERIOD> LO = lo_table();

// Magnitude of (i, q) within about 3 %: the larger part, or 7/8 of it plus
// half the smaller, whichever is more.
inline int32_t det_magnitude(int32_t i, int32_t q) {
  i = i < 0 ? -i : i;
  q = q < 0 ? -q : q;
  const int32_t hi = i > q ? i : q;
  const int32_t lo = i > q ? q : i;
  const int32_t mixed = hi - (hi >> 3) + (lo >> 1);
  return mixed > hi ? mixed : hi;
}

// --- Tone gains -----------------------------------------------------------------
// Peak and valley of each tone's magnitude: a fast attack follows the bursts,
// a slow decay (a time constant of about 0.2 s) forgets a departed signal.
// When both tones have fallen below an eighth of their peaks the signal has
// gone (an overload ended, a loud station stopped): the peaks then decay in
// about 13 ms, so that a weaker signal right behind is heard from its
// preamble on.
constexpr int AGC_DECAY_SHIFT = 11;
constexpr int AGC_FAST_SHIFT = 7;
constexpr int AGC_GONE_SHIFT = 3;
// Magnitudes are kept with this many bits dropped: sums of DET_LEN products
// of 13-bit samples and 13-bit coefficients stay far below 2^31.
constexpr int MAG_SHIFT = 2;
constexpr int NORM_BITS = 12;
// A tone range below a few steps of the ADC is no signal: digital silence
// leaves the filters toggling their last bit, which must not drive the clock.
// A signal 30 dB below full scale still spans about 40 times this.
constexpr int32_t TONE_FLOOR = 1 << 14;  // tone levels in -1/2..1/2 of the tone's range, Q12

struct ToneGain {
  int32_t peak;
  int32_t valley;
};

inline int32_t tone_level(ToneGain& g, int32_t a, int decay) {
  if (a >= g.peak) {
    g.peak += (a - g.peak) - ((a - g.peak) >> 2);
  } else {
    g.peak -= (g.peak - a) >> decay;
  }
  if (a <= g.valley) {
    g.valley -= (g.valley - a) - ((g.valley - a) >> 2);
  } else {
    g.valley += (a - g.valley) >> AGC_DECAY_SHIFT;
  }
  int32_t range = g.peak - g.valley;
  if (range < TONE_FLOOR) {
    return 0;  // no tone to speak of: the decision rests, the clock runs on
  }
  int32_t num = a - g.valley - (range >> 1);
  // Keep the quotient's dividend inside 32 bits: at most 16 significant bits.
  const int excess = 32 - __builtin_clz(static_cast<uint32_t>(range)) - 15;
  if (excess > 0) {
    range >>= excess;
    num >>= excess;
    if (range == 0) {
      return 0;
    }
  }
  return (num * (1 << NORM_BITS)) / range;
}

// --- Twist ---------------------------------------------------------------------
// Where the mark tone comes much louder than the space (a receiver's
// de-emphasis on a flat transmitter, a tilt toward the low tones, an SSB
// filter), the noise below the space tone is as loud as the mark while the
// space tone is weak, and the space detector, a kilohertz wide, hears it. A
// first-order emphasis before the detectors, x[n] - 3/4 x[n-1], then lifts
// the space tone against that noise by about 4.3 dB. Whether it is on
// follows the twist: the ratio of the two tones' ranges, taken at each flag
// (where a signal is sure to be there) as it would be without the emphasis,
// and smoothed over the flags. It goes on above a ratio of about 1.56
// (3.9 dB) and off below about 1.17, so that it does not toggle on a flat
// signal under noise; at each switch the tone gains are rescaled by the
// emphasis' gain at each tone, so that the decisions go on unbiased.
constexpr int EMPH_Q = 2;  // the emphasis' coefficient, 3/4, in quarters
constexpr int32_t EMPH_PREV = 3;
constexpr int TWIST_Q = 8;
constexpr int TWIST_SMOOTH_SHIFT = 4;  // a sixteenth of each new ratio
constexpr int32_t TWIST_ON = 400;      // Q8
constexpr int32_t TWIST_OFF = 300;     // Q8
constexpr int32_t TWIST_MAX = 4 << TWIST_Q;

constexpr double emph_gain(double hz) {
  const double a = static_cast<double>(EMPH_PREV) / (1 << EMPH_Q);
  const double g2 = 1 - 2 * a * afsk_cos(2 * AFSK_PI * hz / SAMPLERATE) + a * a;
  double g = 1;
  for (int i = 0; i < 30; ++i) {
    g = (g + g2 / g) / 2;
  }
  return g;
}
constexpr int32_t q8(double v) { return static_cast<int32_t>(v * (1 << TWIST_Q) + 0.5); }
constexpr int32_t EMPH_MARK_ON = q8(emph_gain(FREQ_MARK));
constexpr int32_t EMPH_SPACE_ON = q8(emph_gain(FREQ_SPACE));
constexpr int32_t EMPH_MARK_OFF = q8(1 / emph_gain(FREQ_MARK));
constexpr int32_t EMPH_SPACE_OFF = q8(1 / emph_gain(FREQ_SPACE));
// The twist seen through the emphasis, back to what it is without.
constexpr int32_t EMPH_TWIST = q8(emph_gain(FREQ_SPACE) / emph_gain(FREQ_MARK));

// --- Bit clock -----------------------------------------------------------------
// A 32-bit phase that wraps once a bit; bits are decided at the wrap, half-way
// between two tone changes. At each change the clock is timed by the run of
// one tone that the change ends (from the interpolated moment of the
// change before to that of this one): a run of n bits has its middle on a
// decision when n is odd, half-way between two when n is even. The middle,
// not the changes themselves: where the detectors widen the runs of one tone
// and narrow those of the other (tilted or SSB audio, or a tone heard only in
// the one-bit pulses of a preamble's flags, whose peak the tone gain then
// underrates), every change sits off its place, and a clock pulled by the
// changes can settle with each one-bit pulse between two decisions. The
// phase is pulled toward the run's middle by a fraction of its error (a
// half while the deframer hunts for a flag, a thirty-second inside a frame,
// where a gentler pull rides out the jitter of noisy audio, a 256th inside
// an FX.25 block), and inside a frame or a block the clock's rate by a small
// fraction, so a transmitter a few per cent fast or slow is followed without
// a standing phase error; outside one (noise, an overloaded input) the rate
// is left alone.
constexpr uint32_t CLOCK_STEP = 1u << 29;  // 2^32 / SAMPLEPERBIT
static_assert(uint64_t{CLOCK_STEP} * SAMPLEPERBIT == (uint64_t{1} << 32));
constexpr int CLOCK_HUNT_SHIFT = 1;
constexpr int CLOCK_LOCK_SHIFT = 5;
constexpr int CLOCK_RATE_SHIFT = 14;
// Inside an FX.25 block the clock's phase all but holds: the check bytes
// are not stuffed and the padding is flags, long runs without a tone change,
// where a clock pulled as hard as in a frame slips a bit now and then under
// noise, and a slip is beyond the code's correction (from there on every
// byte is wrong). The block counts as in frame whatever the deframer makes
// of its check bytes (an abort, often).
constexpr int CLOCK_BLOCK_SHIFT = 8;
constexpr int32_t CLOCK_RATE_MAX = CLOCK_STEP / 32;  // about 3 %
constexpr int FRAC_BITS = 8;  // sample fractions of the interpolation
constexpr int32_t TONE_DEAD = 128;  // of the decision variable's +-4096
// The runs are timed in 2^(32 - RUN_SHIFT) a bit; runs longer than HDLC
// allows (a flag's seven bits, and one for slack) give no timing.
constexpr int RUN_SHIFT = 8;
constexpr uint32_t RUN_MAX = 8;

// One slicer: a bit clock and the tone decisions it makes from a decision
// variable.
struct Slicer {
  bool last_tone;  // tone of the last bit decision (true: mark)
  bool tone_now;   // tone the decision variable last showed clearly
  int32_t d;       // decision variable, > 0 mark
  int32_t prev_d;  // the one before
  uint32_t clock;  // bit clock phase
  int32_t rate;    // correction of CLOCK_STEP
  uint32_t run;    // time since the last tone change, 2^(32 - RUN_SHIFT) a bit
};

// The second slicer weighs the space tone 5/4 against the mark. Where noise,
// a tilt or a filter brings the decision variable near zero it decides
// otherwise than the main slicer, and its clock, timed by its own runs,
// drifts otherwise too: it hears whole a share of the frames the main
// slicer gets wrong. It has a deframer of its own: the bytes of the frame
// it is in, their FCS worked out as they come, and a frame with a good FCS
// handed to the AX.25 receiver (Afsk::rx_second), which delivers it unless
// it has delivered the same. It keeps frames of up to 330 bytes, the
// longest with ten addresses and 256 bytes of information; a longer one is
// the main slicer's alone.
constexpr uint16_t SECOND_FRAME_LEN = 330;
struct SecondDeframer {
  uint8_t bits;      // last eight bits, newest in bit 0
  uint8_t bit_idx;   // bits collected into currchar
  uint8_t currchar;  // byte being assembled, least significant bit first
  bool in_frame;     // after a flag, no abort since
  uint16_t len;      // bytes in buf
  uint16_t crc;      // FCS register over them
  uint8_t buf[SECOND_FRAME_LEN];
};

struct BalancedState {
  uint16_t readings[DEC_LEN];  // DEC_GROUPS groups of readings
  uint8_t group;               // group to fill next
  int32_t x;                   // demodulator sample, for the detectors
  BiquadState bpf[BPF_SECTIONS];
  int16_t hist[DET_LEN];  // the detectors' window of samples
  uint8_t pos;            // oldest sample, next to be replaced, 0..DET_LEN-1
  uint8_t lo;             // oscillator phase of the newest sample, 0..LO_PERIOD-1
  int32_t mi, mq, si, sq;  // running sums of the detectors
  ToneGain mark;
  ToneGain space;
  bool emph;       // the emphasis is on
  int32_t prev_y;  // the band-pass output before, for the emphasis
  int32_t twist;   // mark range / space range without the emphasis, smoothed, Q8
  Slicer main;
  Slicer second;
  SecondDeframer def;
  uint16_t frame_bit;  // bits decided since the last flag
};

BalancedState bal;

// Reading 3 of a group: the decimator makes the next demodulator sample.
void bal_decimate(const uint16_t* readings) {
  uint16_t* slot = &bal.readings[bal.group * DEC_GROUP];
#pragma GCC unroll 4
  for (int k = 0; k < DEC_GROUP; ++k) {
    slot[k] = readings[k];
  }
  bal.group = static_cast<uint8_t>((bal.group + 1) % DEC_GROUPS);
  int32_t acc = -DEC_CENTRE;
  // Unrolled, so the coefficients are constants in the code.
#pragma GCC unroll 4
  for (int j = 0; j < DEC_GROUPS; ++j) {  // oldest group first
    const uint16_t* r = &bal.readings[((bal.group + j) % DEC_GROUPS) * DEC_GROUP];
#pragma GCC unroll 4
    for (int k = 0; k < DEC_GROUP; ++k) {
      acc += r[k] * DEC_COEF[j * DEC_GROUP + k];
    }
  }
  bal.x = (acc >> DEC_Q) * 2;
}

// Reading 0: band-pass and the detectors' running sums.
void bal_detect() {
  int32_t y = bal.x;
  for (int i = 0; i < BPF_SECTIONS; ++i) {
    y = bpf_step(BPF[i], bal.bpf[i], y);
  }
  const int32_t before = bal.prev_y;
  bal.prev_y = y;
  if (bal.emph) {
    y -= (before * EMPH_PREV) >> EMPH_Q;
  }
  const auto filtered = static_cast<int16_t>(y > INT16_MAX ? INT16_MAX : y < INT16_MIN ? INT16_MIN : y);
  const int32_t x = filtered;
  const int32_t old = bal.hist[bal.pos];
  const LoEntry& lo_new = LO[bal.lo];
  const LoEntry& lo_old = LO[bal.lo >= DET_LEN ? bal.lo - DET_LEN : bal.lo + LO_PERIOD - DET_LEN];
  bal.mi += x * lo_new.mark_cos - old * lo_old.mark_cos;
  bal.mq += x * lo_new.mark_sin - old * lo_old.mark_sin;
  bal.si += x * lo_new.space_cos - old * lo_old.space_cos;
  bal.sq += x * lo_new.space_sin - old * lo_old.space_sin;
  bal.hist[bal.pos] = filtered;
  bal.pos = static_cast<uint8_t>(bal.pos + 1 == DET_LEN ? 0 : bal.pos + 1);
  bal.lo = static_cast<uint8_t>(bal.lo + 1 == LO_PERIOD ? 0 : bal.lo + 1);
}

// Reading 1: each tone through its gain, the decision variables.
void bal_levels() {
  const int32_t m = det_magnitude(bal.mi, bal.mq) >> MAG_SHIFT;
  const int32_t sp = det_magnitude(bal.si, bal.sq) >> MAG_SHIFT;
  const bool gone = m < (bal.mark.peak >> AGC_GONE_SHIFT) && sp < (bal.space.peak >> AGC_GONE_SHIFT);
  const int decay = gone ? AGC_FAST_SHIFT : AGC_DECAY_SHIFT;
  const int32_t lm = tone_level(bal.mark, m, decay);
  const int32_t ls = tone_level(bal.space, sp, decay);
  bal.main.prev_d = bal.main.d;
  bal.main.d = lm - ls;
  bal.second.prev_d = bal.second.d;
  bal.second.d = lm - ls - (ls >> 2);
}

// A decision among the frame's least sure ones, if it is.
void doubt_note(AfskDoubts& d, uint16_t pos, uint16_t margin) {
  if (pos == 0) {
    d.count = 0;
  }
  if (d.count < AFSK_DOUBTS) {
    if (d.count == 0 || margin > d.doubt[d.surest].margin) {
      d.surest = d.count;
    }
    d.doubt[d.count++] = AfskDoubt{pos, margin};
    return;
  }
  if (margin >= d.doubt[d.surest].margin) {
    return;
  }
  d.doubt[d.surest] = AfskDoubt{pos, margin};
  uint8_t surest = 0;
#pragma GCC unroll 12
  for (uint8_t i = 1; i < AFSK_DOUBTS; ++i) {
    if (d.doubt[i].margin > d.doubt[surest].margin) {
      surest = i;
    }
  }
  d.surest = surest;
}

// A tone gain scaled by `q8`/256, with the signal it follows.
void gain_scale(ToneGain& g, int32_t q8) {
  g.peak = (g.peak >> TWIST_Q) * q8;
  g.valley = (g.valley >> TWIST_Q) * q8;
}

// At a flag: the twist, and the emphasis on or off.
void twist_note() {
  int32_t m = bal.mark.peak - bal.mark.valley;
  int32_t sp = bal.space.peak - bal.space.valley;
  if (m < TONE_FLOOR || sp < TONE_FLOOR) {
    return;
  }
  // Both within 22 bits, so that the quotient's dividend fits.
  const int excess = 32 - __builtin_clz(static_cast<uint32_t>(m | sp)) - 22;
  if (excess > 0) {
    m >>= excess;
    sp >>= excess;
  }
  int32_t t = (m << TWIST_Q) / sp;
  t = t > TWIST_MAX ? TWIST_MAX : t;
  if (bal.emph) {
    t = (t * EMPH_TWIST) >> TWIST_Q;
  }
  bal.twist += (t - bal.twist) >> TWIST_SMOOTH_SHIFT;
  if (!bal.emph && bal.twist > TWIST_ON) {
    bal.emph = true;
    gain_scale(bal.mark, EMPH_MARK_ON);
    gain_scale(bal.space, EMPH_SPACE_ON);
  } else if (bal.emph && bal.twist < TWIST_OFF) {
    bal.emph = false;
    gain_scale(bal.mark, EMPH_MARK_OFF);
    gain_scale(bal.space, EMPH_SPACE_OFF);
  }
}

// The slicer's bit clock for one sample: timed by the runs of one tone
// (`locked`: inside a frame); returns whether a bit is decided, with its
// tone and the decision variable there.
[[gnu::always_inline]] inline bool slicer_step(Slicer& sl, bool locked, bool& tone, int32_t& at) {
  const int32_t d = sl.d;
  const uint32_t before = sl.clock;
  sl.clock += CLOCK_STEP + static_cast<uint32_t>(sl.rate);
  sl.run += (CLOCK_STEP + static_cast<uint32_t>(sl.rate)) >> RUN_SHIFT;
  const bool decide = static_cast<int32_t>(before) >= 0 && static_cast<int32_t>(sl.clock) < 0;

  // A tone shows once the decision variable is clearly past zero: when
  // neither tone is there it sits near zero, and its last bits must neither
  // drive the clock nor make bits (silence after a frame reads as ones).
  const bool tone_now = d >= TONE_DEAD ? true : d <= -TONE_DEAD ? false : sl.tone_now;
  if (decide) {
    // The decision variable at the wrap, between the last two samples
    // (this one lies `past` sample fractions after it, on the clock as it
    // ran into this sample); near zero, the tone last shown.
    const int32_t past = static_cast<int32_t>(sl.clock - 0x80000000u) >> (29 - FRAC_BITS);
    at = d - (((d - sl.prev_d) * past) >> FRAC_BITS);
    tone = at >= TONE_DEAD ? true : at <= -TONE_DEAD ? false : tone_now;
  }
  if (tone_now != sl.tone_now) {
    sl.tone_now = tone_now;
    // The change came `back` of a sample before this one.
    const int32_t back = (d >= 0) != (sl.prev_d >= 0) ? (d * (1 << FRAC_BITS)) / (d - sl.prev_d) : 0;
    const uint32_t since = static_cast<uint32_t>(back) * (CLOCK_STEP >> FRAC_BITS);
    const int32_t at_change = static_cast<int32_t>(sl.clock - since);
    // The run this change ends: its length in whole bits, and where its
    // middle lies against the decisions.
    const uint32_t run = sl.run - (since >> RUN_SHIFT);
    sl.run = since >> RUN_SHIFT;
    const uint32_t n = (run + (1u << (31 - RUN_SHIFT))) >> (32 - RUN_SHIFT);
    int32_t err = 0;
    if (n >= 1 && n <= RUN_MAX) {
      const uint32_t middle = static_cast<uint32_t>(at_change) - (run << (RUN_SHIFT - 1));
      err = static_cast<int32_t>((n & 1u) != 0 ? middle - 0x80000000u : middle);
    }
    const bool block = fx25_rx_collecting();
    const int phase_shift = block ? CLOCK_BLOCK_SHIFT : locked ? CLOCK_LOCK_SHIFT : CLOCK_HUNT_SHIFT;
    sl.clock -= static_cast<uint32_t>(err >> phase_shift);
    if (locked || block) {
      const int32_t rate = sl.rate - (err >> CLOCK_RATE_SHIFT);
      sl.rate = rate > CLOCK_RATE_MAX ? CLOCK_RATE_MAX : rate < -CLOCK_RATE_MAX ? -CLOCK_RATE_MAX : rate;
    }
  }
  return decide;
}

// One bit of the second slicer into its deframer; a frame with a good FCS
// is handed to the receiver when it has taken the one before.
void second_bit(Afsk* afsk, bool bit) {
  SecondDeframer& f = bal.def;
  f.bits = static_cast<uint8_t>((f.bits << 1) | (bit ? 1 : 0));
  if (f.bits == HDLC_FLAG) {
    if (f.in_frame && f.len >= AX25_MIN_FRAME_LEN && f.crc == AX25_CRC_CORRECT && afsk->rx_second_len == 0) {
      afsk->rx_second = f.buf;
      afsk->rx_second_len = f.len;
    }
    f.in_frame = true;
    f.len = 0;
    f.crc = CRC_CCITT_INIT;
    f.bit_idx = 0;
    f.currchar = 0;
    return;
  }
  if ((f.bits & HDLC_ABORT_MASK) == HDLC_ABORT_MASK) {
    f.in_frame = false;
    return;
  }
  if (!f.in_frame || (f.bits & HDLC_STUFF_MASK) == HDLC_STUFFED) {
    return;
  }
  f.currchar = static_cast<uint8_t>((f.currchar >> 1) | (bit ? 0x80 : 0));
  if (++f.bit_idx < 8) {
    return;
  }
  f.bit_idx = 0;
  if (f.len >= SECOND_FRAME_LEN || afsk->rx_second_len != 0) {
    f.in_frame = false;  // too long, or the last frame not yet taken
    return;
  }
  f.buf[f.len++] = f.currchar;
  f.crc = updcrc_ccitt(f.currchar, f.crc);
}

// Reading 2: the main slicer's bit clock, and at its wrap a bit through NRZI
// into the deframer.
void bal_clock(Afsk* afsk) {
  bool tone;
  int32_t at;
  if (slicer_step(bal.main, afsk->hdlc.rxstart, tone, at)) {
    const bool bit = tone == bal.main.last_tone;  // NRZI: no tone change is a one
    bal.main.last_tone = tone;
    const int32_t margin = at < 0 ? -at : at;
    doubt_note(afsk->rx_doubts, bal.frame_bit, static_cast<uint16_t>(margin > UINT16_MAX ? UINT16_MAX : margin));
    if (!hdlc_parse(&afsk->hdlc, bit, &afsk->rx_fifo)) {
      afsk->status = afsk->status | AFSK_RXFIFO_OVERRUN;
    }
    const bool flag = afsk->hdlc.demod_bits == HDLC_FLAG;
    if (flag) {
      twist_note();
    }
    bal.frame_bit = flag ? 0 : static_cast<uint16_t>(bal.frame_bit == UINT16_MAX ? UINT16_MAX : bal.frame_bit + 1);
  }
}

// Reading 0, before the detectors: the second slicer's bit clock, on the
// decision variable of the sample before.
void bal_second(Afsk* afsk) {
  bool tone;
  int32_t at;
  if (slicer_step(bal.second, bal.def.in_frame, tone, at)) {
    const bool bit = tone == bal.second.last_tone;
    bal.second.last_tone = tone;
    second_bit(afsk, bit);
  }
}

}  // namespace

void afsk_balanced_isr(Afsk*, const uint16_t* readings) { bal_decimate(readings); }

void afsk_balanced_reset() { bal = BalancedState{}; }

bool afsk_balanced_tone() { return bal.main.tone_now; }

void afsk_balanced_stage(Afsk* afsk, int reading) {
  switch (reading) {
    case 0:
      bal_second(afsk);
      bal_detect();
      break;
    case 1:
      bal_levels();
      break;
    default:
      bal_clock(afsk);
      break;
  }
}
