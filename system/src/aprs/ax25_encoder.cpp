// AX.25 UI frame encoder.
#include "aprs/ax25_encoder.h"

#include "kiss/kiss_framing.h"
#include "aprs/crc.h"

namespace {

void put_flag(AX25Ctx* ctx) { fifo_putc(HDLC_FLAG, &ctx->afsk->tx_fifo); }

void put_fcs_and_close(AX25Ctx* ctx) {
  const uint16_t c = ctx->crc_out;
  ax25_putchar(ctx, static_cast<uint8_t>(~c & 0xFF));
  ax25_putchar(ctx, static_cast<uint8_t>((~c >> 8) & 0xFF));
  put_flag(ctx);
}

void put_bytes(AX25Ctx* ctx, const void* buf, uint16_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  for (uint16_t i = 0; i < len; ++i) {
    ax25_putchar(ctx, p[i]);
  }
}

constexpr uint8_t AX25_ADDR_LEN = 7;

// The address as it goes on air: six callsign bytes and the SSID byte.
void address_bytes(const AX25Call* addr, bool last, uint8_t (&out)[AX25_ADDR_LEN]) {
  const uint8_t n = ax25_call_len(addr);
  for (uint8_t i = 0; i < sizeof addr->call; ++i) {
    out[i] = i < n ? ax25_call_byte(addr->call[i]) : AX25_CALL_PAD;
  }
  out[sizeof addr->call] = ax25_ssid_byte(addr->ssid, last);
}

uint16_t queued_len(uint8_t c) { return (c == HDLC_FLAG || c == HDLC_RESET || c == AX25_ESC) ? 2 : 1; }

// Counts what the encoder queues for a frame: both flags, every frame byte
// with its escape, and the FCS bytes, whose escapes depend on the CRC.
struct queue_counter {
  uint16_t crc = CRC_CCITT_INIT;
  uint32_t n = 2;  // opening and closing flag
  void add(uint8_t c) {
    crc = updcrc_ccitt(c, crc);
    n += queued_len(c);
  }
  void add(const void* buf, uint16_t len) {
    const auto* p = static_cast<const uint8_t*>(buf);
    for (uint16_t i = 0; i < len; ++i) {
      add(p[i]);
    }
  }
  uint16_t total() const {
    const uint32_t all = n + queued_len(static_cast<uint8_t>(~crc & 0xFF)) +
                         queued_len(static_cast<uint8_t>((~crc >> 8) & 0xFF));
    return all > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(all);
  }
};

}  // namespace

uint16_t ax25_raw_queue_len(const void* _buf, uint16_t len) {
  queue_counter q;
  q.add(_buf, len);
  return q.total();
}

uint16_t ax25_via_queue_len(const AX25Call* path, uint16_t path_len, const void* _buf, uint16_t len) {
  queue_counter q;
  for (uint16_t i = 0; i < path_len; ++i) {
    uint8_t addr[AX25_ADDR_LEN];
    address_bytes(&path[i], i == path_len - 1, addr);
    q.add(addr, sizeof addr);
  }
  q.add(AX25_CTRL_UI);
  q.add(AX25_PID_NOLAYER3);
  q.add(_buf, len);
  return q.total();
}

void ax25_putchar(AX25Ctx* ctx, uint8_t c) {
  if (queued_len(c) == 2) {
    fifo_putc(AX25_ESC, &ctx->afsk->tx_fifo);
  }
  ctx->crc_out = updcrc_ccitt(c, ctx->crc_out);
  fifo_putc(c, &ctx->afsk->tx_fifo);
}

void ax25_sendCall(AX25Ctx* ctx, const AX25Call* addr, bool last) {
  uint8_t bytes[AX25_ADDR_LEN];
  address_bytes(addr, last, bytes);
  put_bytes(ctx, bytes, sizeof bytes);
}

void ax25_sendVia(AX25Ctx* ctx, const AX25Call* path, uint16_t path_len, const void* _buf, uint16_t len) {
  ctx->crc_out = CRC_CCITT_INIT;
  put_flag(ctx);
  for (uint16_t i = 0; i < path_len; ++i) {
    ax25_sendCall(ctx, &path[i], i == path_len - 1);
  }
  ax25_putchar(ctx, AX25_CTRL_UI);
  ax25_putchar(ctx, AX25_PID_NOLAYER3);
  put_bytes(ctx, _buf, len);
  put_fcs_and_close(ctx);
}

void ax25_sendRaw(AX25Ctx* ctx, const void* _buf, uint16_t len) {
  ctx->crc_out = CRC_CCITT_INIT;
  put_flag(ctx);
  put_bytes(ctx, _buf, len);
  put_fcs_and_close(ctx);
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
