// The demodulators of the modem's receive half, chosen when the firmware is
// built (_AFSK_DEMOD): only the chosen one is referenced, so the image holds
// it alone; the host tools build a station for each.
#pragma once

#include <cstdint>

#include "aprs/afsk.h"
#include "aprs/afsk_balanced.h"

enum afsk_demod_t : uint8_t {
  AFSK_DEMOD_CORRELATOR,  // eight-sample correlator, majority vote, one-step clock (afsk.h)
  AFSK_DEMOD_BALANCED,    // windowed detectors, a gain per tone, proportional clock (afsk_balanced.h)
};

// Whether the receive path of demodulator D repairs frames whose FCS fails
// (ax25_repair.h): the correlator's path is the plain one.
template <afsk_demod_t D>
inline constexpr bool afsk_demod_repairs = D == AFSK_DEMOD_BALANCED;

// Demodulator D as at power-on, so that a modem started again hears as
// after a reset; not while sampling runs.
template <afsk_demod_t D>
inline void afsk_demod_reset() {
  if constexpr (D == AFSK_DEMOD_BALANCED) {
    afsk_balanced_reset();
  } else {
    afsk_correlator_reset();
  }
}

// Readings 0, 1 and 2 of a group of four: work that demodulator D spreads
// over them (none for the correlator).
template <afsk_demod_t D>
inline void afsk_demod_reading(Afsk* afsk, int reading) {
  if constexpr (D == AFSK_DEMOD_BALANCED) {
    afsk_balanced_stage(afsk, reading);
  } else {
    (void)afsk;
    (void)reading;
  }
}

// The tone demodulator D decided for its latest sample (true: mark), for
// the carrier detector (afsk_carrier.h).
template <afsk_demod_t D>
[[nodiscard]] inline bool afsk_demod_tone(const Afsk* afsk) {
  if constexpr (D == AFSK_DEMOD_BALANCED) {
    (void)afsk;
    return afsk_balanced_tone();
  } else {
    return (afsk->sampled_bits & 1u) == 0;  // a set bit is space
  }
}

// The last reading of a group: one demodulator sample through demodulator D,
// from the four ADC readings it is made of and their halved sum centred on
// zero (-4095..4095).
template <afsk_demod_t D>
inline void afsk_demod_sample(Afsk* afsk, const uint16_t* readings, int16_t curr_sample) {
  if constexpr (D == AFSK_DEMOD_CORRELATOR) {
    (void)readings;
    AFSK_ADC_ISR(afsk, curr_sample);
  } else {
    static_assert(D == AFSK_DEMOD_BALANCED);
    (void)curr_sample;
    afsk_balanced_isr(afsk, readings);
  }
}
