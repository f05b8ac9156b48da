// AX.25 UI frame encoder.
#include "aprs/ax25_encoder.h"

#include "aprs/crc.h"
#include "fx25/fx25_tx.h"
#include "kiss/kiss_framing.h"

namespace {

constexpr uint8_t AX25_ADDR_LEN = 7;

// The address as it goes on air: six callsign bytes and the SSID byte.
void address_bytes(const AX25Call* addr, bool last, uint8_t (&out)[AX25_ADDR_LEN]) {
  const uint8_t n = ax25_call_len(addr);
  for (uint8_t i = 0; i < sizeof addr->call; ++i) {
    // Positions past the callsign's length get the padding byte, so a four-character call gives
    // four encoded characters and two pads.
    out[i] = i < n ? ax25_call_byte(addr->call[i]) : AX25_CALL_PAD;
  }
  out[sizeof addr->call] = ax25_ssid_byte(addr->ssid, last);
}

// The bytes of a frame, from the first address byte to the last payload
// byte, into `sink` (its add(c) takes one byte and counts it in its FCS);
// then the FCS bytes, which `sink` takes like any other.
template <class Sink>
void put_bytes(Sink& sink, const void* buf, uint16_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  for (uint16_t i = 0; i < len; ++i) {
    sink.add(p[i]);
  }
}

template <class Sink>
void put_via(Sink& sink, const AX25Call* path, uint16_t path_len, const void* buf, uint16_t len) {
  for (uint16_t i = 0; i < path_len; ++i) {
    uint8_t addr[AX25_ADDR_LEN];
    address_bytes(&path[i], i == path_len - 1, addr);
    put_bytes(sink, addr, sizeof addr);
  }
  sink.add(AX25_CTRL_UI);
  sink.add(AX25_PID_NOLAYER3);
  put_bytes(sink, buf, len);
}

template <class Sink>
void put_fcs(Sink& sink) {
  const uint16_t c = sink.crc();
  sink.add(static_cast<uint8_t>(~c & 0xFF));
  sink.add(static_cast<uint8_t>((~c >> 8) & 0xFF));
}

// A bare HDLC_FLAG in the FIFO is what put_flag queues as a delimiter, so a frame byte of the same
// value needs AX25_ESC before it. ax25_putchar uses this same test, which keeps count and queue in
// step.
uint16_t queued_len(uint8_t c) { return (c == HDLC_FLAG || c == HDLC_RESET || c == AX25_ESC) ? 2 : 1; }

// Into the transmit queue between flags, escaped.
struct queue_sink {
  AX25Ctx* ctx;
  void add(uint8_t c) { ax25_putchar(ctx, c); }
  uint16_t crc() const { return ctx->crc_out; }
};

template <class Frame>
void send_plain(AX25Ctx* ctx, Frame frame) {
  ctx->crc_out = CRC_CCITT_INIT;
  fifo_putc(HDLC_FLAG, &ctx->afsk->tx_fifo);
  queue_sink sink{ctx};
  frame(sink);
  put_fcs(sink);
  fifo_putc(HDLC_FLAG, &ctx->afsk->tx_fifo);
}

// Counts what the encoder queues for a frame: both flags, every frame byte
// with its escape, and the FCS bytes, whose escapes depend on the CRC.
struct queue_counter {
  uint16_t fcs_crc = CRC_CCITT_INIT;
  uint32_t n = 2;  // opening and closing flag
  void add(uint8_t c) {
    fcs_crc = updcrc_ccitt(c, fcs_crc);
    n += queued_len(c);
  }
  uint16_t crc() const { return fcs_crc; }
};

template <class Frame>
uint16_t queue_len(Frame frame) {
  queue_counter q;
  frame(q);
  put_fcs(q);
  return q.n > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(q.n);
}

// Into an FX.25 code block.
struct fx25_sink {
  fx25_tx_t* tx;
  uint16_t fcs_crc = CRC_CCITT_INIT;
  void add(uint8_t c) {
    fcs_crc = updcrc_ccitt(c, fcs_crc);
    fx25_tx_data(tx, c);
  }
  uint16_t crc() const { return fcs_crc; }
};

// The frame as a code block with `check_len` check bytes, or, when that
// cannot be (no FX.25 asked for, no block holds it, the modem not idle), as
// a plain frame.
template <class Frame>
bool send_as(AX25Ctx* ctx, uint8_t check_len, Frame frame) {
  if (check_len != 0) {
    fx25_tx_t tx;
    fx25_tx_measure(&tx);
    fx25_sink sink{&tx};
    frame(sink);
    put_fcs(sink);
    if (fx25_tx_open(&tx, ctx->afsk, check_len)) {
      sink.fcs_crc = CRC_CCITT_INIT;
      frame(sink);
      put_fcs(sink);
      fx25_tx_close(&tx);
      return true;
    }
  }
  send_plain(ctx, frame);
  return false;
}

}  // namespace

uint16_t ax25_raw_queue_len(const void* _buf, uint16_t len) {
  return queue_len([&](auto& sink) { put_bytes(sink, _buf, len); });
}

uint16_t ax25_via_queue_len(const AX25Call* path, uint16_t path_len, const void* _buf, uint16_t len) {
  return queue_len([&](auto& sink) { put_via(sink, path, path_len, _buf, len); });
}

void ax25_putchar(AX25Ctx* ctx, uint8_t c) {
  if (queued_len(c) == 2) {
    fifo_putc(AX25_ESC, &ctx->afsk->tx_fifo);
  }
  // The CRC covers the byte itself and not the escape before it.
  ctx->crc_out = updcrc_ccitt(c, ctx->crc_out);
  fifo_putc(c, &ctx->afsk->tx_fifo);
}

void ax25_sendCall(AX25Ctx* ctx, const AX25Call* addr, bool last) {
  uint8_t bytes[AX25_ADDR_LEN];
  address_bytes(addr, last, bytes);
  queue_sink sink{ctx};
  put_bytes(sink, bytes, sizeof bytes);
}

void ax25_sendVia(AX25Ctx* ctx, const AX25Call* path, uint16_t path_len, const void* _buf, uint16_t len) {
  send_plain(ctx, [&](auto& sink) { put_via(sink, path, path_len, _buf, len); });
}

void ax25_sendRaw(AX25Ctx* ctx, const void* _buf, uint16_t len) {
  send_plain(ctx, [&](auto& sink) { put_bytes(sink, _buf, len); });
}

bool ax25_sendVia_fx25(AX25Ctx* ctx, uint8_t check_len, const AX25Call* path, uint16_t path_len, const void* _buf,
                       uint16_t len) {
  return send_as(ctx, check_len, [&](auto& sink) { put_via(sink, path, path_len, _buf, len); });
}

bool ax25_sendRaw_fx25(AX25Ctx* ctx, uint8_t check_len, const void* _buf, uint16_t len) {
  return send_as(ctx, check_len, [&](auto& sink) { put_bytes(sink, _buf, len); });
}

uint16_t ax25_sendVia_toBuffer(const AX25Call* path, uint16_t path_len, const void* payload, uint16_t payload_len,
                               uint8_t* output_buf, uint16_t output_size) {
  uint16_t len = 0;
  uint16_t crc = CRC_CCITT_INIT;  // KISS frames carry no FCS: computed and dropped
  kiss_reset_buffer(output_buf, output_size, &len);
  for (uint16_t i = 0; i < path_len; ++i) {
    kiss_put_call(&path[i], i == path_len - 1, output_buf, output_size, &len, &crc);
  }
  // A full buffer shows in the length returned.
  (void)kiss_put_char(AX25_CTRL_UI, output_buf, output_size, &len, &crc);
  (void)kiss_put_char(AX25_PID_NOLAYER3, output_buf, output_size, &len, &crc);
  const auto* p = static_cast<const uint8_t*>(payload);
  for (uint16_t i = 0; i < payload_len; ++i) {
    (void)kiss_put_char(p[i], output_buf, output_size, &len, &crc);
  }
  kiss_finalize_buffer(output_buf, output_size, &len);
  return len;
}
