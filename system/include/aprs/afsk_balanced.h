// The balanced AFSK demodulator: windowed tone detectors with a gain of
// their own for mark and space, so that de-emphasised or pre-emphasised
// audio does not bias the decision, and a bit clock pulled in proportion to
// where each tone change falls. Feeds the same NRZI and HDLC deframer as the
// correlator (afsk.h). Fixed-point integer arithmetic throughout.
#pragma once

#include <cstdint>

#include "aprs/afsk.h"

// One demodulator sample from the four ADC readings (12 bits each) it
// is made of, oldest first.
void afsk_balanced_isr(Afsk* afsk, const uint16_t* readings);
