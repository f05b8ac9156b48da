// Transmit half of the AFSK modem: HDLC framing, NRZI and continuous-phase
// tone synthesis, one sample per call of the tone interrupt.
#pragma once

#include <array>
#include <cstdint>

#include "aprs/afsk.h"

constexpr uint16_t CONFIG_AFSK_PREAMBLE_LEN = 400;  // ms
constexpr uint16_t CONFIG_AFSK_TRAILER_LEN = 50;    // ms
// Flags sent in `ms` milliseconds at 1200 bit/s, rounded.
[[nodiscard]] constexpr uint16_t afsk_flags_in_ms(uint32_t ms) { return static_cast<uint16_t>(DIV_ROUND(ms * BITRATE, 8000)); }
// Flags sent before and after the data by default: the times above.
constexpr uint16_t AFSK_PREAMBLE_FLAGS = afsk_flags_in_ms(CONFIG_AFSK_PREAMBLE_LEN);
constexpr uint16_t AFSK_TRAILER_FLAGS = afsk_flags_in_ms(CONFIG_AFSK_TRAILER_LEN);
static_assert(AFSK_PREAMBLE_FLAGS == 60 && AFSK_TRAILER_FLAGS == 8);

// Flags sent before and after the data of each transmission from now on;
// the host sets them (KISS TXDELAY and TXtail), AFSK_PREAMBLE_FLAGS and
// AFSK_TRAILER_FLAGS until then.
extern uint16_t afsk_preamble_flags;
extern uint16_t afsk_trailer_flags;

constexpr uint8_t AFSK_BIT_STUFF_LEN = 5;  // ones after which a zero is inserted

namespace afsk_modulator_detail {
constexpr std::array<uint8_t, SIN_LEN / 4> make_sin_table() {
  std::array<uint8_t, SIN_LEN / 4> t{};
  for (unsigned i = 0; i < t.size(); ++i) {
    t[i] = static_cast<uint8_t>(128.0 + 127.5 * afsk_sin(2.0 * AFSK_PI * i / SIN_LEN));  // truncation = floor here
  }
  return t;
}
}  // namespace afsk_modulator_detail

// One quarter period of the output sine, rising from 128 to 255.
inline constexpr std::array<uint8_t, SIN_LEN / 4> sin_table = afsk_modulator_detail::make_sin_table();
static_assert(sin_table[0] == 128 && sin_table[32] == 176 && sin_table[64] == 218 && sin_table[96] == 245 &&
              sin_table[127] == 255);

// Sine value 0..255 of phase idx (0..SIN_LEN - 1), from the quarter table.
[[nodiscard]] constexpr uint8_t sin_sample(uint16_t idx) {
  uint16_t q = idx % (SIN_LEN / 2);
  if (q >= SIN_LEN / 4) {
    q = static_cast<uint16_t>(SIN_LEN / 2 - 1 - q);
  }
  const uint8_t v = sin_table[q];
  return idx >= SIN_LEN / 2 ? static_cast<uint8_t>(255 - v) : v;
}
static_assert(sin_sample(0) == 128 && sin_sample(128) == 255 && sin_sample(256) == 127 && sin_sample(384) == 0 &&
              sin_sample(1) == 129 && sin_sample(511) == 127);

// Keys the transmitter and arms the preamble, or only re-arms the trailer of
// the transmission in progress.
void afsk_txStart(Afsk* af);
// The next `len` bytes of the queue go on air as they are: no bit stuffing,
// no markers (an FX.25 block, which carries its own flags). Only while the
// modem is idle; the end of the transmission forgets what is left.
void afsk_tx_unstuffed(Afsk* af, uint16_t len);
// The next output sample; tone interrupt only.
[[nodiscard]] uint8_t AFSK_DAC_ISR(Afsk* afsk);
