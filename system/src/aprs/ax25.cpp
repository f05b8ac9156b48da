// AX.25 receiver: frames between flags with their FCS checked, UI frames
// decoded into the one-slot mailbox, and the carrier indication.
#include "aprs/ax25.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "aprs/crc.h"

AX25Msg ax25_rxed_frame;
volatile char ax25_new_msg_rx_flag = 0;

namespace {

constexpr uint8_t AX25_ADDR_LEN = 7;  // six callsign bytes and the SSID byte
constexpr uint8_t AX25_ADDR_LAST = 0x01;  // address extension bit: the last address
constexpr uint8_t AX25_ADDR_H = 0x80;     // has-been-repeated bit of a repeater
constexpr uint8_t AX25_SSID_MASK = 0x0F;
constexpr uint16_t AX25_FCS_LEN = 2;
constexpr uint16_t AX25_RPT_OFFSET = 2 * AX25_ADDR_LEN;

// Header bytes the carrier heuristics look for: the destination's first
// letter 'A' (as in APRS) and an SSID byte 0 without the extension bit.
constexpr uint8_t AX25_DCD_DST_FIRST = 'A' << 1;
constexpr uint8_t AX25_DCD_DST_SSID = 0x60;
constexpr uint8_t AX25_DCD_DST_SSID_POS = 6;

enum : uint8_t { AX25_DCD_NONE = 0, AX25_DCD_CTRL = 1, AX25_DCD_PID = 2 };

void ax25_decode_call(const uint8_t* p, AX25Call* call) {
  for (uint8_t i = 0; i < sizeof call->call; ++i) {
    const char c = static_cast<char>(p[i] >> 1);
    call->call[i] = c == ' ' ? '\0' : c;
  }
  call->ssid = (p[6] >> 1) & AX25_SSID_MASK;
}

// A good frame reaches the mailbox over several receive passes, so that a
// pass stays inside one sampling period whatever the frame: a chunk of its
// bytes per pass, then its layout, then one address per pass. The copy is
// done within 16 passes, before the next frame's first byte can arrive (a
// byte takes 21 passes at 1200 bit/s); the decoding works on the copy.
constexpr uint16_t AX25_DELIVER_CHUNK = 32;
// Receive passes (three demodulator samples each) within which two frames
// of the same length and FCS are one frame heard twice.
constexpr uint8_t AX25_RECENT_PASSES = 32;

void ax25_deliver_start(AX25Ctx* ctx, const uint8_t* frame, uint16_t len, bool damaged);

// Whether the mailbox's record is of the frame `frame` (`len` bytes, FCS
// included): the same length and FCS.
bool ax25_mailbox_holds(const uint8_t* frame, uint16_t len) {
  const AX25Msg& m = ax25_rxed_frame;
  return m.raw_msg_len == static_cast<int16_t>(len) && m.raw_data[len - 2] == frame[len - 2] &&
         m.raw_data[len - 1] == frame[len - 1];
}
void ax25_deliver_step(AX25Ctx* ctx);
void ax25_deliver_finish(AX25Ctx* ctx);
bool ax25_record_step(AX25Ctx* ctx, uint16_t frm_len, uint16_t& ctrl_pos, uint8_t& addr_done);

// The flag's own bits before it was seen: 0 and six ones.
constexpr uint8_t AX25_FLAG_LEAD_BITS = 7;

// An aborted or over-long frame: out of frame until the next flag, and its
// bytes gone, so that the flag finds nothing to check.
void ax25_drop_frame(AX25Ctx* ctx) {
  ctx->sync = false;
  ctx->dcd = false;
  ctx->frm_len = 0;
}

}  // namespace

void ax25_init(AX25Ctx* ctx, Afsk* afsk, bool raw, ax25_callback_t hook) {
  std::memset(static_cast<void*>(ctx), 0, sizeof(AX25Ctx));
  ctx->afsk = afsk;
  ctx->raw = raw;
  ctx->hook = hook;
  ctx->crc_in = CRC_CCITT_INIT;
  ctx->crc_out = CRC_CCITT_INIT;
  ctx->recent_age = UINT8_MAX;
}

void ax25_poll(AX25Ctx* ctx) {
  if (ctx->deliver_len != 0) {
    ax25_deliver_step(ctx);
  }
  if (ctx->recent_age != UINT8_MAX) {
    ++ctx->recent_age;
  }
  const uint16_t second_len = ctx->afsk->rx_second_len;
  if (second_len != 0) {
    if (ctx->mailbox_lent) {
      // Heard inside an FX.25 block: it waits for the block's outcome, as
      // the correction may fail where this slicer heard the frame whole.
      ctx->second_waited = true;
    } else {
      const uint8_t* second = ctx->afsk->rx_second;
      if (!ctx->raw && !(ctx->second_waited && ax25_mailbox_holds(second, second_len))) {
        ax25_deliver_start(ctx, second, second_len, false);
      }
      ctx->second_waited = false;
      ctx->afsk->rx_second_len = 0;
    }
  }
  int16_t c;
  while ((c = fifo_getc(&ctx->afsk->rx_fifo)) != -1) {
    if (!ctx->escape && c == HDLC_FLAG) {
      if (ctx->frm_len >= AX25_MIN_FRAME_LEN && ctx->crc_in == AX25_CRC_CORRECT) {
        if (ctx->raw) {
          if (ctx->hook != nullptr) {
            ctx->hook(nullptr);
          }
        } else {
          ax25_deliver_start(ctx, ctx->buf, ctx->frm_len, false);
        }
      } else if (ctx->frm_len >= AX25_MIN_FRAME_LEN && ctx->repair && !ctx->raw) {
        ax25_deliver_start(ctx, ctx->buf, ctx->frm_len, true);
      }
      ctx->sync = true;
      ctx->crc_in = CRC_CCITT_INIT;
      ctx->frm_len = 0;
      ctx->dcd_state = AX25_DCD_NONE;
      ctx->dcd = false;
      continue;
    }
    if (!ctx->escape && c == HDLC_RESET) {
      ax25_drop_frame(ctx);
      continue;
    }
    if (!ctx->escape && c == AX25_ESC) {
      ctx->escape = true;
      continue;
    }

    if (ctx->sync) {
      if (ctx->frm_len >= CONFIG_AX25_FRAME_BUF_LEN) {
        ax25_drop_frame(ctx);  // too long: ignored up to the next flag
      } else {
        // The next frame overtakes the copy only when the queue brings
        // bytes faster than any radio can: then the delivery finishes first.
        if (ctx->deliver_pos < ctx->deliver_len && ctx->frm_len >= ctx->deliver_pos) {
          ax25_deliver_finish(ctx);
        }
        const uint8_t b = static_cast<uint8_t>(c);
        ctx->buf[ctx->frm_len++] = b;
        ctx->crc_in = updcrc_ccitt(b, ctx->crc_in);

        // Until the seventh byte arrives buf[6] still holds the previous
        // frame's byte: the heuristic may fire early, which only lights
        // the carrier LED a little sooner.
        if (ctx->buf[AX25_DCD_DST_SSID_POS] == AX25_DCD_DST_SSID && ctx->buf[0] == AX25_DCD_DST_FIRST) {
          ctx->dcd = true;
        }
        if (ctx->dcd_state == AX25_DCD_CTRL && b == AX25_PID_NOLAYER3) {
          ctx->dcd_state = AX25_DCD_PID;
          ctx->dcd = true;
        }
        if (ctx->dcd_state == AX25_DCD_NONE && b == AX25_CTRL_UI) {
          ctx->dcd_state = AX25_DCD_CTRL;
        }
      }
    }
    ctx->escape = false;
  }
}

uint16_t ax25_ctrl_pos(const uint8_t* frame, uint16_t len) {
  if (len < AX25_RPT_OFFSET) {
    return 0;
  }
  uint16_t pos = AX25_RPT_OFFSET;
  uint8_t rpt_cnt = 0;
  while ((frame[pos - 1] & AX25_ADDR_LAST) == 0 && rpt_cnt < AX25_MAX_RPT) {
    if (pos + AX25_ADDR_LEN > len) {
      return 0;
    }
    pos += AX25_ADDR_LEN;
    ++rpt_cnt;
  }
  if (pos >= len || (frame[pos] == AX25_CTRL_UI && pos + 1 >= len)) {
    return 0;
  }
  return pos;
}

void ax25_decode(AX25Ctx* ctx) {
  ax25_deliver_start(ctx, ctx->buf, ctx->frm_len, false);
  ax25_deliver_finish(ctx);
}

bool ax25_mailbox_lend(AX25Ctx* ctx) {
  if (ctx->deliver_damaged) {
    ctx->deliver_len = 0;  // a damaged frame's copy gives way, as to a whole frame
    ctx->deliver_damaged = false;
  }
  if (ax25_new_msg_rx_flag != 0 || ctx->deliver_len != 0 || ctx->mailbox_lent) {
    return false;
  }
  const uint8_t offer = ctx->repair_offer;
  if (offer != 0 && offer != ctx->repair_done) {
    if (ctx->repair_taken == offer) {
      return false;  // the main loop works on a damaged frame in the mailbox
    }
    ctx->repair_offer = 0;
  }
  ax25_rxed_frame.raw_msg_len = 0;  // until the lent mailbox comes back with a frame
  ctx->mailbox_lent = true;
  return true;
}

void ax25_mailbox_return(AX25Ctx* ctx) {
  std::atomic_signal_fence(std::memory_order_release);  // done with raw_data before the receiver may fill it
  ctx->mailbox_lent = false;
}

void ax25_decode_mailbox(AX25Ctx* ctx, uint16_t len) {
  uint16_t ctrl_pos = 0;
  uint8_t addr = 0;
  while (!ax25_record_step(ctx, len, ctrl_pos, addr)) {
  }
}

namespace {

void ax25_deliver_start(AX25Ctx* ctx, const uint8_t* frame, uint16_t len, bool damaged) {
  if (len < AX25_MIN_FRAME_LEN) {
    return;
  }
  // Both slicers end the same frame within a few bits of each other: the
  // second copy of a frame delivered goes no further, nor does a damaged
  // frame right after one delivered (it is that frame, heard worse).
  const uint16_t fcs = static_cast<uint16_t>(frame[len - 2] | (frame[len - 1] << 8));
  if (ctx->recent_age < AX25_RECENT_PASSES && (damaged || (len == ctx->recent_len && fcs == ctx->recent_fcs))) {
    return;
  }
  if (ctx->deliver_damaged) {
    ctx->deliver_len = 0;  // a damaged frame's copy gives way to any frame after it
    ctx->deliver_damaged = false;
  }
  ax25_deliver_finish(ctx);  // the one before, at once
  // The main loop still owns the previous frame, or the mailbox is lent:
  // this one is dropped rather than written under its feet.
  if (ax25_new_msg_rx_flag != 0 || ctx->mailbox_lent) {
    return;
  }
  const uint8_t offer = ctx->repair_offer;
  if (offer != 0 && offer != ctx->repair_done) {
    // The main loop works on a damaged frame in the mailbox; one it has not
    // taken yet gives way to a whole frame.
    if (damaged || ctx->repair_taken == offer) {
      return;
    }
    ctx->repair_offer = 0;
  }
  if (!damaged) {
    ctx->recent_len = len;
    ctx->recent_fcs = fcs;
    ctx->recent_age = 0;
  }
  ctx->deliver_src = frame;
  ctx->deliver_len = len;
  ctx->deliver_pos = 0;
  ctx->deliver_ctrl = 0;
  ctx->deliver_addr = 0;
  ctx->deliver_damaged = damaged;
  ax25_rxed_frame.fx25_check_len = 0;  // heard as plain AX.25
  if (damaged) {
    ctx->repair_bits =
        static_cast<uint16_t>(ctx->frm_len * 8 + ctx->afsk->hdlc.flag_bits - AX25_FLAG_LEAD_BITS);
    ctx->repair_doubts = ctx->afsk->rx_doubts;
  }
}

void ax25_deliver_finish(AX25Ctx* ctx) {
  while (ctx->deliver_len != 0) {
    ax25_deliver_step(ctx);
  }
}

void ax25_deliver_step(AX25Ctx* ctx) {
  AX25Msg* msg = &ax25_rxed_frame;
  const uint16_t frm_len = ctx->deliver_len;
  if (ctx->deliver_pos < frm_len) {
    const uint16_t n = std::min<uint16_t>(AX25_DELIVER_CHUNK, frm_len - ctx->deliver_pos);
    std::memcpy(&msg->raw_data[ctx->deliver_pos], &ctx->deliver_src[ctx->deliver_pos], n);
    ctx->deliver_pos = static_cast<uint16_t>(ctx->deliver_pos + n);
    return;
  }
  if (ctx->deliver_damaged) {
    // Copied: the main loop's from here on.
    ctx->deliver_len = 0;
    ctx->deliver_damaged = false;
    msg->raw_msg_len = static_cast<int16_t>(frm_len);
    const uint8_t done = ctx->repair_done;
    std::atomic_signal_fence(std::memory_order_release);
    ctx->repair_offer = static_cast<uint8_t>(done == UINT8_MAX ? 1 : done + 1);
    return;
  }
  if (ax25_record_step(ctx, frm_len, ctx->deliver_ctrl, ctx->deliver_addr)) {
    ctx->deliver_len = 0;
  }
}

// One step of decoding the mailbox's copy (frm_len bytes) into its record;
// true when done. `ctrl_pos` and `addr_done` carry the steps' progress, 0 at first.
[[gnu::always_inline]] inline bool ax25_record_step(AX25Ctx* ctx, uint16_t frm_len, uint16_t& ctrl_pos, uint8_t& addr_done) {
  AX25Msg* msg = &ax25_rxed_frame;
  // Lay the frame out first: every address, the control byte and, in a UI
  // frame, the PID must lie before the FCS, or the frame is dropped.
  const uint16_t body_len = frm_len - AX25_FCS_LEN;
  if (ctrl_pos == 0) {
    ctrl_pos = ax25_ctrl_pos(msg->raw_data, body_len);
    if (ctrl_pos == 0) {
      return true;
    }
    if (frm_len < sizeof msg->raw_data) {
      msg->raw_data[frm_len] = 0;
    }
    msg->raw_msg_len = static_cast<int16_t>(frm_len);
    return false;
  }

  const uint8_t rpt_cnt = static_cast<uint8_t>((ctrl_pos - AX25_RPT_OFFSET) / AX25_ADDR_LEN);
  const uint8_t a = addr_done;
  if (a < 2 + rpt_cnt) {
    const uint8_t* addr = &msg->raw_data[a * AX25_ADDR_LEN];
    if (a == 0) {
      ax25_decode_call(addr, &msg->dst);
    } else if (a == 1) {
      ax25_decode_call(addr, &msg->src);
    } else {
      const uint8_t i = a - 2;
      ax25_decode_call(addr, &msg->rpt_lst[i]);
      if ((addr[6] & AX25_ADDR_H) != 0) {
        msg->rpt_flags = static_cast<uint8_t>(msg->rpt_flags | (1u << i));
      } else {
        msg->rpt_flags = static_cast<uint8_t>(msg->rpt_flags & ~(1u << i));
      }
    }
    addr_done = static_cast<uint8_t>(a + 1);
    return false;
  }
  msg->rpt_cnt = rpt_cnt;

  msg->ctrl = msg->raw_data[ctrl_pos];
  if (msg->ctrl != AX25_CTRL_UI) {
    return true;
  }
  msg->pid = msg->raw_data[ctrl_pos + 1];
  if (msg->pid != AX25_PID_NOLAYER3) {
    return true;
  }
  const uint16_t info_pos = ctrl_pos + 2;
  // Into the mailbox's own copy: ctx->buf is refilled by the next frame.
  msg->info = &msg->raw_data[info_pos];
  msg->len = body_len - info_pos;

  if (ctx->hook != nullptr) {
    // The record is complete before the flag tells the main loop so.
    std::atomic_signal_fence(std::memory_order_release);
    ax25_new_msg_rx_flag = 1;
    ctx->hook(msg);
  }
  return true;
}

}  // namespace
