// Carrier sense from the received audio itself: the channel is busy while
// the demodulator's tone changes fall on a steady bit grid of 1200 bit/s,
// whatever the frame holds (another destination, an FX.25 block, a frame
// too weak or damaged to decode). Noise makes tone changes too, but at
// random moments and often closer together than a bit, so it keeps the
// grid's score at zero at any level; silence makes none. The grid needs a
// few tone changes, 20 bits and more of a flag preamble; a fast path raises
// the carrier within two bits instead, from a bit and a half of audio that
// follows a steady tone of one of the two frequencies (noise added to the
// tone only adds its own misfit; noise alone seldom fits), and the grid
// holds it from there on. Also measures the peak level of each
// tone while the carrier lasts.
#pragma once

#include <cstdint>

#include "aprs/afsk.h"

// Set while a carrier is heard; written by the sampling interrupt only.
extern volatile bool afsk_carrier_detected;

// Peak levels of the mark and space tones (0..4095, the range of a
// demodulator sample) since the carrier last rose; written by the sampling
// interrupt only.
extern volatile uint16_t afsk_carrier_mark_peak;
extern volatile uint16_t afsk_carrier_space_peak;

// The detector as at power-on; not while sampling runs.
void afsk_carrier_reset();
// One demodulator sample (centred, -4095..4095) and the tone the
// demodulator decided for it (true: mark). While the modem transmits, the
// station's own audio, which the radio may return, is not a carrier: the
// detector rests and starts afresh after the transmission.
void afsk_carrier_sample(const Afsk* afsk, int16_t sample, bool mark);
