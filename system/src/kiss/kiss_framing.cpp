// KISS framing.
#include "kiss/kiss_framing.h"

#include "aprs/ax25_encoder.h"
#include "aprs/crc.h"

// Builds KISS frames in a caller's buffer and decodes received ones. For sending, the reset writes
// the opening bytes, the put functions append at *current_len, and the finalize step closes the
// frame, so they must run in that order on the same length. kiss_unescape reverses the escaping up
// to the closing FEND.
void kiss_reset_buffer(uint8_t* output, uint16_t output_len, uint16_t* current_len) {
  (void)output_len;  // callers pass buffers of at least two bytes
  output[0] = FEND;
  output[1] = KISS_CMD_DATA_PORT0;
  *current_len = 2;
}

// Stores c unescaped, so a FEND or FESC passed here reaches the output as a control byte.
uint8_t kiss_put_char_nocheck(uint8_t c, uint8_t* output, uint16_t output_len, uint16_t* current_len, uint16_t* crc) {
  if (*current_len >= output_len) {
    return 1;
  }
  output[(*current_len)++] = c;
  if (crc != nullptr) {
    *crc = updcrc_ccitt(c, *crc);
  }
  return 0;
}

uint8_t kiss_put_char(uint8_t c, uint8_t* output, uint16_t output_len, uint16_t* current_len, uint16_t* crc) {
  if (*current_len >= output_len) {
    return 1;
  }
  if (c == FEND || c == FESC) {
    // A full buffer shows in *current_len.
    (void)kiss_put_char_nocheck(FESC, output, output_len, current_len, nullptr);
    (void)kiss_put_char_nocheck(c == FEND ? TFEND : TFESC, output, output_len, current_len, nullptr);
  } else {
    output[(*current_len)++] = c;
  }
  // The accumulator follows the frame's data, not its escaping.
  if (crc != nullptr) {
    *crc = updcrc_ccitt(c, *crc);
  }
  return 0;
}

// The call is padded to its full field width, and the SSID byte, which carries the last-address
// mark, follows it.
void kiss_put_call(const AX25Call* addr, uint8_t is_last, uint8_t* output, uint16_t output_len,
                   uint16_t* current_len, uint16_t* crc) {
  const uint8_t n = ax25_call_len(addr);
  // A full buffer shows in *current_len.
  for (uint8_t i = 0; i < sizeof addr->call; ++i) {
    (void)kiss_put_char(i < n ? ax25_call_byte(addr->call[i]) : AX25_CALL_PAD, output, output_len, current_len, crc);
  }
  (void)kiss_put_char(ax25_ssid_byte(addr->ssid, is_last != 0), output, output_len, current_len, crc);
}

void kiss_finalize_buffer(uint8_t* output, uint16_t output_len, uint16_t* current_len) {
  if (*current_len < output_len) {
    output[(*current_len)++] = FEND;
  }
}

// Input starts after the opening FEND, since a leading one returns 0. FESC, TFEND, 0x41, FEND
// stores FEND, 0x41 and returns 2.
int16_t kiss_unescape(const uint8_t* input, uint16_t input_len, uint8_t* output, uint16_t output_size) {
  uint16_t n = 0;
  for (uint16_t i = 0; i < input_len; ++i) {
    uint8_t c = input[i];
    if (c == FEND) {
      return static_cast<int16_t>(n);
    }
    if (c == FESC) {
      if (++i >= input_len) {
        break;
      }
      if (input[i] == TFEND) {
        c = FEND;
      } else if (input[i] == TFESC) {
        c = FESC;
      } else if (input[i] == FEND) {
        return KISS_UNESCAPE_BROKEN;  // never taken as an escape, or two frames would become one
      } else {
        // An unknown escape drops both bytes and decoding goes on.
        continue;
      }
    }
    // Tested only when a byte needs storing, so a frame that exactly fills output still ends
    // normally at its FEND.
    if (n >= output_size) {
      break;
    }
    output[n++] = c;
  }
  return KISS_UNESCAPE_OPEN;
}
