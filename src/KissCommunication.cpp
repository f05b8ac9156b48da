// The station's KISS link to its host computer.
#include "KissCommunication.h"

#include <atomic>

#include "aprs/afsk_modulator.h"
#include "aprs/ax25.h"
#include "aprs/ax25_encoder.h"
#include "main.h"
#include "station_config.h"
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
  // The data may already lie in kiss_buffer, one byte on: the unescaping
  // never writes ahead of what it reads.
  const int16_t n = kiss_unescape(body + 1, static_cast<uint16_t>(body_len - 1), kiss_buffer, KISS_BUFFER_LN);
  if (n == KISS_UNESCAPE_BROKEN) {
    ++kiss_host_bad_escape;
  }
  if (n < 0) {
    return -1;
  }
  const uint16_t len = static_cast<uint16_t>(n);
  const bool fits = ax25_raw_queue_len(kiss_buffer, len) < CONFIG_AFSK_TX_BUFLEN;
  return fits && ax25_ctrl_pos(kiss_buffer, len) != 0 ? n : -1;
}

// Host receive ring, in the host port's receive buffer. It holds whole frames
// as they came, each closed by its FEND (the opening FEND is the previous
// frame's closing one, or the one the reception resynchronised at), from
// kiss_rx_head to kiss_rx_commit, then the frame being received up to
// kiss_rx_tail. The port's interrupt writes commit and tail, the loop head;
// each hand-over is one store.
uint8_t* kiss_rx_ring = nullptr;
uint16_t kiss_rx_ring_ln = 0;
volatile uint16_t kiss_rx_head = 0;
volatile uint16_t kiss_rx_commit = 0;
uint16_t kiss_rx_tail = 0;
// The bytes up to the next FEND are dropped: after arming (a client started
// mid-stream), and after a frame that lost a byte or found no room.
bool kiss_rx_dropping = true;
// Longest frame in the ring (command byte to closing FEND) that can pass
// kiss_unescape_body; a longer one is dropped as it comes, so noise without
// FEND never holds the ring.
constexpr uint16_t KISS_RX_FRAME_MAX = KISS_BUFFER_LN - 2;

uint16_t kiss_rx_next(uint16_t i) { return static_cast<uint16_t>(i + 1 == kiss_rx_ring_ln ? 0 : i + 1); }

// The frame being received is dropped whole; `lost` counts it unless it was
// being dropped already.
void kiss_rx_drop(volatile uint16_t* lost) {
  if (lost != nullptr && !kiss_rx_dropping) {
    *lost = static_cast<uint16_t>(*lost + 1);  // this interrupt is the only writer
  }
  kiss_rx_tail = kiss_rx_commit;
  kiss_rx_dropping = true;
}

// One byte from the host, in the host port's interrupt.
void kiss_host_rx_byte(uint8_t data, uint8_t overrun) {
  const uint16_t tail = kiss_rx_tail;
  const uint16_t commit = kiss_rx_commit;
  const uint16_t next = kiss_rx_next(tail);
  if (kiss_rx_dropping) {
    kiss_rx_dropping = data != FEND;  // resynchronised: a frame may begin after it
  } else if (data == FEND && tail == commit) {
    // Nothing received since the last FEND: an opener, or an empty frame.
  } else if (data != FEND && static_cast<uint16_t>(tail - commit + kiss_rx_ring_ln) % kiss_rx_ring_ln >=
                                 KISS_RX_FRAME_MAX - 1) {
    kiss_rx_drop(nullptr);  // too long to go on air: refused as it would be whole
  } else if (next == kiss_rx_head) {
    kiss_rx_drop(&kiss_host_no_room);
    kiss_rx_dropping = data != FEND;
  } else {
    kiss_rx_ring[tail] = data;
    kiss_rx_tail = next;
    if (data == FEND) {
      std::atomic_signal_fence(std::memory_order_release);  // the bytes before the commit
      kiss_rx_commit = next;
    }
  }
  if (overrun != 0) {
    kiss_rx_drop(&kiss_host_overrun);  // the bytes after this one are lost
  }
}

// Takes the oldest whole frame out of the ring and unescapes it into
// kiss_buffer; returns its length, or -1 when the ring holds none or the one
// taken must not go on air.
int16_t kiss_host_rx_take() {
  uint16_t i = kiss_rx_head;
  if (i == kiss_rx_commit) {
    return -1;
  }
  std::atomic_signal_fence(std::memory_order_acquire);  // the bytes after the commit
  // The frame as it came, with its closing FEND, into kiss_buffer, where it
  // is unescaped in place.
  uint16_t n = 0;
  bool fits = true;
  for (;; i = kiss_rx_next(i)) {
    const uint8_t c = kiss_rx_ring[i];
    if (n < KISS_BUFFER_LN) {
      kiss_buffer[n++] = c;
    } else {
      fits = false;
    }
    if (c == FEND) {
      break;
    }
  }
  std::atomic_signal_fence(std::memory_order_release);  // read before the interrupt may reuse the room
  kiss_rx_head = kiss_rx_next(i);
  return fits ? kiss_unescape_body(kiss_buffer, n, static_cast<uint16_t>(n + 1)) : int16_t{-1};
}

// Length of the frame waiting in kiss_buffer for the transmitter, or -1.
int16_t kiss_rx_waiting = -1;

// Queues the frame in kiss_buffer between flags with its FCS and starts the
// transmitter; the modem is idle.
void kiss_transmit_buffer(uint16_t frame_len, AX25Ctx* ax25, Afsk* a) {
  ax25_sendRaw_fx25(ax25, _FX25_TX, kiss_buffer, frame_len);
  afsk_txStart(a);
}

}  // namespace

void kiss_host_rx_arm(srl_context_t* ctx) {
  // Before the interrupt can run.
  kiss_rx_ring = srl_get_rx_buffer(ctx);
  kiss_rx_ring_ln = ctx->srl_rx_buf_ln;
  kiss_rx_head = 0;
  kiss_rx_commit = 0;
  kiss_rx_tail = 0;
  kiss_rx_dropping = true;
  srl_receive_stream(ctx, kiss_host_rx_byte);
}

bool kiss_host_rx_poll(AX25Ctx* ax25, Afsk* a) {
  if (kiss_rx_waiting < 0) {
    kiss_rx_waiting = kiss_host_rx_take();
  }
  // Never queue into a transmission under way; the frame waits in kiss_buffer
  // and the ring takes the next ones meanwhile.
  if (kiss_rx_waiting < 0 || a->sending) {
    return false;
  }
  kiss_transmit_buffer(static_cast<uint16_t>(kiss_rx_waiting), ax25, a);
  kiss_rx_waiting = -1;
  return true;
}

short ParseReceivedKISS(uint8_t* input_frame_from_host, uint16_t input_len, AX25Ctx* ax25, Afsk* a) {
  if (input_len == 0 || input_frame_from_host[0] != FEND) {
    return KISS_FRAME_REJECTED;
  }
  const int16_t n = kiss_unescape_body(input_frame_from_host + 1, static_cast<uint16_t>(input_len - 1), input_len);
  if (n < 0) {
    return KISS_FRAME_REJECTED;
  }
  // Never queue into a transmission under way.
  while (a->sending) {
    platform_wait();
  }
  kiss_transmit_buffer(static_cast<uint16_t>(n), ax25, a);
  return KISS_FRAME_SENT;
}
