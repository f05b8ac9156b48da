// The station's KISS link to its host computer.
#include "KissCommunication.h"

#include "aprs/afsk_modulator.h"
#include "aprs/ax25.h"
#include "aprs/ax25_encoder.h"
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

namespace {

// `body` starts after the opening FEND; `received_len` counts the frame as
// it came, both FENDs included.
int16_t kiss_unescape_body(const uint8_t* body, uint16_t body_len, uint16_t received_len) {
  if (received_len >= KISS_BUFFER_LN || body_len < 2 || body[0] != KISS_CMD_DATA_PORT0) {
    return -1;
  }
  // Only a frame that ended with its FEND is whole; one cut by the reception
  // length never unescapes. One cut short by the host (the next frame's FEND
  // closes it) goes on air only if it still has the shape of an AX.25 frame.
  const int16_t n = kiss_unescape(body + 1, static_cast<uint16_t>(body_len - 1), kiss_buffer, KISS_BUFFER_LN);
  if (n < 0) {
    return -1;
  }
  const uint16_t len = static_cast<uint16_t>(n);
  const bool fits = ax25_raw_queue_len(kiss_buffer, len) < CONFIG_AFSK_TX_BUFLEN;
  return fits && ax25_ctrl_pos(kiss_buffer, len) != 0 ? n : -1;
}

// Host reception state, written by the port's interrupt through the
// termination callback: index of the FEND that may open the frame in the
// receive buffer, -1 for one seen just before the reception started.
constexpr int16_t KISS_RX_FEND_BEFORE = -1;
constexpr int16_t KISS_RX_NO_FEND = -2;
volatile int16_t kiss_rx_fend_at = KISS_RX_NO_FEND;

// Ends the reception at a FEND that closes a non-empty frame; every other
// FEND becomes the candidate opener.
uint8_t kiss_host_rx_term(uint8_t current_data, const uint8_t* rx_buffer, uint16_t rx_bytes_counter) {
  (void)rx_buffer;
  if (current_data != FEND) {
    return 0;
  }
  const int16_t opener = kiss_rx_fend_at;
  if (opener != KISS_RX_NO_FEND && rx_bytes_counter > opener + 1) {
    return 1;
  }
  kiss_rx_fend_at = static_cast<int16_t>(rx_bytes_counter);
  return 0;
}

}  // namespace

int16_t kiss_unescape_host_frame(const uint8_t* input_frame_from_host, uint16_t input_len) {
  if (input_len == 0 || input_frame_from_host[0] != FEND) {
    return -1;
  }
  return kiss_unescape_body(input_frame_from_host + 1, static_cast<uint16_t>(input_len - 1), input_len);
}

void kiss_host_rx_arm(srl_context_t* ctx, bool after_fend) {
  kiss_rx_fend_at = after_fend ? KISS_RX_FEND_BEFORE : KISS_RX_NO_FEND;  // before the interrupt can run
  srl_receive_data_with_callback(ctx, kiss_host_rx_term);
}

int16_t kiss_host_rx_take(srl_context_t* ctx) {
  const uint8_t* buf = srl_get_rx_buffer(ctx);
  const uint16_t len = srl_get_num_bytes_rxed(ctx);
  const int16_t opener = kiss_rx_fend_at;
  // Not closed: the buffer filled up inside a frame, whose rest is dropped.
  const bool closed = len > 0 && buf[len - 1] == FEND && opener != KISS_RX_NO_FEND && len - 1 > opener + 1;
  int16_t n = -1;
  if (closed) {
    const uint16_t body_at = static_cast<uint16_t>(opener + 1);
    n = kiss_unescape_body(buf + body_at, static_cast<uint16_t>(len - body_at),
                           static_cast<uint16_t>(len - opener));
  }
  kiss_host_rx_arm(ctx, closed);
  return n;
}

void kiss_transmit_host_frame(uint16_t frame_len, AX25Ctx* ax25, Afsk* a) {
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
