// Position beacon of the station, the text writer every own report is
// formatted with, and the queueing of those reports on air.
//
// No printf: newlib's floating-point printf would cost about 16 KiB of flash
// and pull malloc into the image. The coordinates are build-time constants,
// so their text is made by the compiler; the other fields are integers.
#pragma once

#include <cstdint>

#include "station_config.h"

// Appends characters to a text while room remains and counts all of them, so
// the same code measures a text (size 0) and writes it.
struct beacon_writer_t {
  char* out;
  uint16_t size;
  uint16_t len;

  constexpr void put(char c) {
    if (len < size) {
      out[len] = c;
    }
    ++len;
  }
  constexpr void put(const char* s) {
    for (; *s != '\0'; ++s) {
      put(*s);
    }
  }
};

// Largest value beacon_put_fixed2 takes: a hundred times it is still an exact
// integer in 64 bits.
constexpr double BEACON_FIXED2_MAX = 1e15;

// Writes `value` (0 <= value < BEACON_FIXED2_MAX) exactly as printf's "%0*.2f"
// with that width does: the exact binary value rounded to hundredths, halves
// to even, zero-padded on the left. The rounding is the one the build checks
// the configured position with.
constexpr void beacon_put_fixed2(beacon_writer_t& w, double value, uint8_t width) {
  const uint64_t hundredths = station_config_check::fixed2_hundredths(value);
  char digits[20] = {};
  int n = 0;
  for (uint64_t whole = hundredths / 100; n == 0 || whole != 0; whole /= 10) {
    digits[n++] = static_cast<char>('0' + whole % 10);
  }
  for (int pad = n + 3; pad < width; ++pad) {
    w.put('0');
  }
  while (n > 0) {
    w.put(digits[--n]);
  }
  w.put('.');
  w.put(static_cast<char>('0' + hundredths / 10 % 10));
  w.put(static_cast<char>('0' + hundredths % 10));
}

// Writes a sign (when `negative`), zeros up to `width` characters and the
// digits of `magnitude`.
constexpr void beacon_put_digits(beacon_writer_t& w, uint32_t magnitude, bool negative, uint8_t width) {
  char digits[10] = {};
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int len = n;
  if (negative) {
    w.put('-');
    ++len;
  }
  for (; len < width; ++len) {
    w.put('0');
  }
  while (n > 0) {
    w.put(digits[--n]);
  }
}

// Exactly as printf's "%0*d" and "%0*u" with that width.
constexpr void beacon_put_int(beacon_writer_t& w, int32_t value, uint8_t width) {
  beacon_put_digits(w, value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value), value < 0, width);
}
constexpr void beacon_put_uint(beacon_writer_t& w, uint32_t value, uint8_t width) {
  beacon_put_digits(w, value, false, width);
}

// "=ddmm.mmNTdddmm.mmES comment": position without timestamp, messaging
// capable. The coordinates are formatted from single-precision copies, as the
// station has always sent them.
[[nodiscard]] constexpr uint16_t beacon_position_text(char* out, uint16_t size) {
  beacon_writer_t w{out, size, 0};
  w.put('=');
  beacon_put_fixed2(w, static_cast<float>(_LAT), 7);
  w.put(_LATNS);
  w.put(_SYMBOL_F);
  beacon_put_fixed2(w, static_cast<float>(_LON), 8);
  w.put(_LONWE);
  w.put(_SYMBOL_S);
  w.put(' ');
  w.put(_COMMENT);
  return w.len;
}

constexpr uint16_t BEACON_OWN_TEXT_LEN = beacon_position_text(nullptr, 0);

// A text made at compile time by a writer `format(out, size)`, NUL-terminated.
template <uint16_t LEN>
struct beacon_fixed_text_t {
  char text[LEN + 1];
};
template <uint16_t LEN, class Format>
constexpr beacon_fixed_text_t<LEN> beacon_fixed_text(Format format) {
  beacon_fixed_text_t<LEN> t{};
  format(t.text, LEN);
  return t;
}

constexpr auto beacon_own_text = beacon_fixed_text<BEACON_OWN_TEXT_LEN>(beacon_position_text);

// Copies the position beacon text and a NUL into `out` (at least
// BEACON_OWN_TEXT_LEN + 1 bytes); returns its length in the 8 bits the
// message length keeps.
[[nodiscard]] uint8_t beacon_format_own_text(char* out, uint16_t size);

// Waits until the transmission in progress, if any, has left the modem.
void beacon_wait_for_tx_end();

// Sends the text in main_own_aprs_msg (main_own_aprs_msg_len bytes) with the
// own path: queued once the transmission in progress, if any, has ended, and
// keyed when channel access lets it (channel_access.h); a report that waited
// too long for the channel is dropped (counted there). `lock_digi` leaves
// after_tx_lock set once it is on air, so that the digipeater does not
// repeat the first frame heard after it.
void beacon_send_own_msg(bool lock_digi);

// The position beacon, on air.
void beacon_send_own();
