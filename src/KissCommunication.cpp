// KISS framing between the station and its host computer.
#include "KissCommunication.h"

#include "aprs/afsk_modulator.h"
#include "aprs/ax25_encoder.h"
#include "aprs/crc.h"
#include "main.h"
#include "wait_hook.h"

uint8_t kiss_buffer[KISS_BUFFER_LN];

int32_t SendKISSToHost(uint8_t* input_frame, uint16_t input_frame_len, uint8_t* output, uint16_t output_len) {
  if (input_frame_len >= output_len) {
    return KISS_TOO_LONG_FRM;
  }
  uint16_t n = 0;
  kiss_reset_buffer(output, output_len, &n);
  for (uint16_t i = 0; i < input_frame_len; ++i) {
    const uint8_t c = input_frame[i];
    const bool escaped = c == FEND || c == FESC;
    if (n + (escaped ? 2 : 1) > output_len) {
      return KISS_TOO_LONG_FRM;
    }
    kiss_put_char(c, output, output_len, &n, nullptr);
  }
  if (n >= output_len) {
    return KISS_TOO_LONG_FRM;
  }
  kiss_finalize_buffer(output, output_len, &n);
  return n;
}

int16_t kiss_unescape_host_frame(const uint8_t* input_frame_from_host, uint16_t input_len) {
  if (input_len >= KISS_BUFFER_LN || input_len < 3 || input_frame_from_host[0] != FEND ||
      input_frame_from_host[1] != KISS_CMD_DATA_PORT0) {
    return -1;
  }
  uint16_t n = 0;
  for (uint16_t i = 2; i < input_len; ++i) {
    const uint8_t c = input_frame_from_host[i];
    if (c == FEND) {
      // Only a frame that ended with its FEND is whole; one cut by the
      // reception length never gets here.
      return ax25_raw_queue_len(kiss_buffer, n) < CONFIG_AFSK_TX_BUFLEN ? static_cast<int16_t>(n) : -1;
    }
    if (c == FESC) {
      if (++i >= input_len) {
        break;
      }
      const uint8_t t = input_frame_from_host[i];
      if (t == TFEND) {
        kiss_buffer[n++] = FEND;
      } else if (t == TFESC) {
        kiss_buffer[n++] = FESC;
      }  // an unknown escape adds nothing
      continue;
    }
    kiss_buffer[n++] = c;
  }
  return -1;
}

void kiss_transmit_host_frame(uint16_t frame_len, AX25Ctx* ax25, Afsk* a) {
  ++tx10m;
  // Never queue into a transmission under way.
  while (a->sending) {
    platform_wait();
  }
  ax25_sendRaw(ax25, kiss_buffer, frame_len);
  afsk_txStart(a);
}

short ParseReceivedKISS(uint8_t* input_frame_from_host, uint16_t input_len, AX25Ctx* ax25, Afsk* a) {
  const int16_t n = kiss_unescape_host_frame(input_frame_from_host, input_len);
  if (n < 0) {
    return KISS_FRAME_REJECTED;
  }
  kiss_transmit_host_frame(static_cast<uint16_t>(n), ax25, a);
  return KISS_FRAME_SENT;
}

void kiss_reset_buffer(uint8_t* output, uint16_t output_len, uint16_t* current_len) {
  (void)output_len;  // callers pass buffers of at least two bytes
  output[0] = FEND;
  output[1] = KISS_CMD_DATA_PORT0;
  *current_len = 2;
}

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
    kiss_put_char_nocheck(FESC, output, output_len, current_len, nullptr);
    kiss_put_char_nocheck(c == FEND ? TFEND : TFESC, output, output_len, current_len, nullptr);
  } else {
    output[(*current_len)++] = c;
  }
  // The accumulator follows the frame's data, not its escaping.
  if (crc != nullptr) {
    *crc = updcrc_ccitt(c, *crc);
  }
  return 0;
}

void kiss_put_call(const AX25Call* addr, uint8_t is_last, uint8_t* output, uint16_t output_len,
                   uint16_t* current_len, uint16_t* crc) {
  const uint8_t n = ax25_call_len(addr);
  for (uint8_t i = 0; i < sizeof addr->call; ++i) {
    kiss_put_char(i < n ? ax25_call_byte(addr->call[i]) : AX25_CALL_PAD, output, output_len, current_len, crc);
  }
  kiss_put_char(ax25_ssid_byte(addr->ssid, is_last != 0), output, output_len, current_len, crc);
}

void kiss_finalize_buffer(uint8_t* output, uint16_t output_len, uint16_t* current_len) {
  if (*current_len < output_len) {
    output[(*current_len)++] = FEND;
  }
}
