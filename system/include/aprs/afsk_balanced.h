// The balanced AFSK demodulator: band-limited tone detectors with a gain of
// their own for mark and space, so that de-emphasised or pre-emphasised
// audio does not bias the decision, and a bit clock pulled in proportion to
// where each tone change falls. Feeds the same NRZI and HDLC deframer as the
// correlator (afsk.h); a second slicer with a clock and a deframer of its
// own hands the frames it hears whole to the AX.25 receiver
// (Afsk::rx_second). Fixed-point integer arithmetic throughout.
#pragma once

#include <cstdint>

#include "aprs/afsk.h"

// The work of one demodulator sample is spread over the four ADC readings
// it is made of, so that no sampling interrupt carries all of it; each
// sample passes the stages one reading after the other.
//
// The last reading of a group: the four readings (12 bits each, oldest
// first) make the next demodulator sample.
void afsk_balanced_isr(Afsk* afsk, const uint16_t* readings);
// Readings 0, 1 and 2 of the next group: the second slicer's bit clock and
// deframer, then the detectors; the tone gains; the main slicer's bit clock
// with NRZI and the deframer.
void afsk_balanced_stage(Afsk* afsk, int reading);
// The tone the decision variable last showed clearly (true: mark).
[[nodiscard]] bool afsk_balanced_tone();
// Filters, tone gains and bit clock as at power-on; not while sampling runs.
void afsk_balanced_reset();
