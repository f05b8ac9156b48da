// Position beacon.
#include "aprs/beacon.h"

#include <cstring>

#include "main.h"

// Copies the beacon's text into a caller's buffer, cut to fit and NUL-terminated.
static_assert(BEACON_OWN_TEXT_LEN < MAIN_OWN_APRS_MSG_SIZE, "the beacon text must fit the message buffer");

uint8_t beacon_format_own_text(char* out, uint16_t size) {
  if (size == 0) {
    return 0;
  }
  // A text of exactly `size` bytes is cut too, which keeps a byte for the NUL.
  const uint16_t n = BEACON_OWN_TEXT_LEN < size ? BEACON_OWN_TEXT_LEN : static_cast<uint16_t>(size - 1);
  std::memcpy(out, beacon_own_text.text, n);
  out[n] = '\0';
  return static_cast<uint8_t>(n);
}
