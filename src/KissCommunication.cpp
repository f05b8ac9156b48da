// The station's KISS link to its host computer.
#include "KissCommunication.h"

#include <atomic>

#include "aprs/afsk_modulator.h"
#include "aprs/ax25.h"
#include "aprs/ax25_encoder.h"
#include "channel_access.h"
#include "kiss_hardware.h"
#include "main.h"
#include "station_config.h"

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
    (void)kiss_put_char(c, output, output_len, &n, nullptr);  // room checked above
  }
  if (n >= output_len) {
    return KISS_TOO_LONG_FRM;
  }
  kiss_finalize_buffer(output, output_len, &n);
  return n;
}

namespace {

// Length of the parameter of each command of port 0 that has one.
constexpr uint16_t KISS_PARAM_LEN = 1;

// `body` starts after the opening FEND and ends with the closing one; the
// frame as it came, both FENDs included, must be shorter than kiss_buffer.
// The data after the command byte is unescaped into kiss_buffer; returns its
// length and the command, or -1 for a frame that must go nowhere (counted,
// except a data frame cut by the reception length).
int16_t kiss_unescape_body(const uint8_t* body, uint16_t body_len, uint8_t* command) {
  if (body_len + 1 >= KISS_BUFFER_LN || body_len < 2) {
    return -1;
  }
  *command = body[0];
  if (*command != KISS_CMD_RETURN && (*command >> 4) != 0) {
    ++kiss_host_other_port;  // a TNC of one port: frames for the others go nowhere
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
  const auto len = static_cast<uint16_t>(n);
  bool good;
  switch (*command) {
    case KISS_CMD_DATA_PORT0:
      good = ax25_raw_queue_len(kiss_buffer, len) < CONFIG_AFSK_TX_BUFLEN && ax25_ctrl_pos(kiss_buffer, len) != 0;
      break;
    case KISS_CMD_TXDELAY:
    case KISS_CMD_P:
    case KISS_CMD_SLOTTIME:
    case KISS_CMD_TXTAIL:
    case KISS_CMD_FULLDUPLEX:
      good = len == KISS_PARAM_LEN;
      break;
    case KISS_CMD_SETHARDWARE:
      good = len != 0;
      break;
    case KISS_CMD_RETURN:
      good = true;
      break;
    default:
      good = false;
      break;
  }
  if (!good) {
    ++kiss_host_refused;
    return -1;
  }
  return n;
}

// A parameter of port 0 takes effect for the next transmission; "return"
// leaves KISS mode on a TNC that has another, and this one has none.
void kiss_set_param(uint8_t command, uint8_t value) {
  switch (command) {
    case KISS_CMD_TXDELAY:
      afsk_preamble_flags = afsk_flags_in_ms(uint32_t{value} * KISS_TIME_UNIT_MS);
      break;
    case KISS_CMD_P:
      channel_persist = value;
      break;
    case KISS_CMD_SLOTTIME:
      channel_slottime = value;
      break;
    case KISS_CMD_TXTAIL:
      afsk_trailer_flags = afsk_flags_in_ms(uint32_t{value} * KISS_TIME_UNIT_MS);
      break;
    case KISS_CMD_FULLDUPLEX:
      channel_full_duplex = value != 0 ? 1 : 0;
      break;
    default:
      break;
  }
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
// master_time at the last byte from the host. The bytes of one frame come
// back to back; a frame whose bytes stop for longer than KISS_RX_GAP_MS was
// left by its host (a client that went away) and is dropped whole, so that
// the next client's FEND does not close it and send it on air cut. The tick
// counts in 10 ms steps: a difference of two steps is more than one step of
// silence, that is more than eight characters at the line rate.
uint32_t kiss_rx_last_byte_ms = 0;
constexpr uint32_t KISS_RX_GAP_CHARS = 8;
constexpr uint32_t KISS_RX_CHAR_BITS = 10;
constexpr uint32_t KISS_RX_GAP_MS =
    SYSTICK_TICKS_PERIOD *
    (1 + (KISS_RX_GAP_CHARS * KISS_RX_CHAR_BITS * 1000 + _SERIAL_BAUDRATE * SYSTICK_TICKS_PERIOD - 1) /
             (_SERIAL_BAUDRATE * SYSTICK_TICKS_PERIOD));
static_assert(_SERIAL_BAUDRATE != 9600 || KISS_RX_GAP_MS == 20);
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
  const uint32_t now = master_time;
  if (now - kiss_rx_last_byte_ms >= KISS_RX_GAP_MS && kiss_rx_tail != kiss_rx_commit) {
    kiss_rx_drop(&kiss_host_cut);
  }
  kiss_rx_last_byte_ms = now;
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

// Takes the oldest whole frame out of the ring and unescapes its data into
// kiss_buffer; returns its length and command, or -1 when the ring holds none
// or the one taken must go nowhere.
int16_t kiss_host_rx_take(uint8_t* command) {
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
  return fits ? kiss_unescape_body(kiss_buffer, n, command) : int16_t{-1};
}

// The frame waiting in kiss_buffer: the length of its data (-1: none), its
// command, and its wait for the channel.
int16_t kiss_rx_waiting = -1;
uint8_t kiss_rx_waiting_command = KISS_CMD_DATA_PORT0;
channel_wait_t kiss_rx_channel{};

// Bytes of whole frames in the ring.
uint16_t kiss_rx_ring_bytes() {
  if (kiss_rx_ring_ln == 0) {
    return 0;
  }
  return static_cast<uint16_t>((kiss_rx_commit - kiss_rx_head + kiss_rx_ring_ln) % kiss_rx_ring_ln);
}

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
  // Armed at start-up and after a receive error, never while receiving: the
  // port, set up by then, cannot refuse it.
  (void)srl_receive_stream(ctx, kiss_host_rx_byte);
}

uint16_t kiss_host_bytes_waiting() {
  const bool data = kiss_rx_waiting > 0 && kiss_rx_waiting_command == KISS_CMD_DATA_PORT0;
  const uint16_t waiting = data ? static_cast<uint16_t>(kiss_rx_waiting) : uint16_t{0};
  return static_cast<uint16_t>(kiss_rx_ring_bytes() + waiting);
}

bool kiss_host_rx_poll(AX25Ctx* ax25, Afsk* a) {
  if (kiss_rx_waiting < 0) {
    kiss_rx_waiting = kiss_host_rx_take(&kiss_rx_waiting_command);
  }
  if (kiss_rx_waiting < 0) {
    return false;
  }
  const auto len = static_cast<uint16_t>(kiss_rx_waiting);
  switch (kiss_rx_waiting_command) {
    case KISS_CMD_DATA_PORT0:
      break;
    case KISS_CMD_SETHARDWARE:
      // Answered once the host port is free; frames behind it wait.
      if (!srl_tx_done(main_kiss_srl_ctx_ptr)) {
        return false;
      }
      kiss_hw_answer(kiss_buffer, len, main_kiss_srl_ctx_ptr);
      kiss_rx_waiting = -1;
      return false;
    default:
      kiss_set_param(kiss_rx_waiting_command, kiss_buffer[0]);
      kiss_rx_waiting = -1;
      return false;
  }
  // Never queued into a transmission under way (channel access waits for
  // its end too); the frame waits in kiss_buffer and the ring takes the next
  // ones meanwhile.
  const channel_access_result_t access = channel_access_step(&kiss_rx_channel);
  if (access == CHANNEL_WAIT) {
    return false;
  }
  kiss_rx_waiting = -1;
  if (access == CHANNEL_DROP) {
    return false;
  }
  kiss_transmit_buffer(len, ax25, a);
  return true;
}
