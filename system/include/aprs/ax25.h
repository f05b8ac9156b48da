// AX.25 link layer: addresses, the decoded-frame record, the link context,
// and the receiver that turns the modem's queue into checked frames.
#pragma once

#include <cstdint>

#include "aprs/afsk.h"

constexpr uint16_t AX25_MIN_FRAME_LEN = 18;  // between flags, FCS included
constexpr uint16_t CONFIG_AX25_FRAME_BUF_LEN = 512;
constexpr uint8_t AX25_MAX_RPT = 8;
constexpr uint16_t AX25_CRC_CORRECT = 0xF0B8;
constexpr uint8_t AX25_CTRL_UI = 0x03;
constexpr uint8_t AX25_PID_NOLAYER3 = 0xF0;

// One address: callsign characters padded with NUL to six (a six-character
// callsign has no terminator), and the SSID.
struct AX25Call {
  char call[6];
  uint8_t ssid;  // 0..15; 0x40 in a record to send marks "has been repeated"
};
static_assert(sizeof(AX25Call) == 7);

struct AX25Msg {
  AX25Call src;
  AX25Call dst;
  AX25Call rpt_lst[AX25_MAX_RPT];
  uint8_t rpt_cnt;
  uint8_t rpt_flags;  // bit i: H bit of rpt_lst[i]
  uint16_t ctrl;
  uint8_t pid;
  const uint8_t* info;  // into raw_data
  uint16_t len;         // information bytes, FCS excluded
  uint8_t raw_data[CONFIG_AX25_FRAME_BUF_LEN];  // addresses through FCS
  int16_t raw_msg_len;                          // bytes in raw_data, FCS included
  uint8_t fx25_check_len;  // check bytes of the FX.25 block it came in; 0: plain AX.25
};

[[nodiscard]] inline bool AX25_REPEATED(const AX25Msg* msg, uint8_t idx) { return (msg->rpt_flags & (1u << idx)) != 0; }

typedef void (*ax25_callback_t)(struct AX25Msg* msg);

struct AX25Ctx {
  uint8_t buf[CONFIG_AX25_FRAME_BUF_LEN];  // frame being received, unescaped, FCS included
  Afsk* afsk;
  uint16_t frm_len;
  uint16_t crc_in;
  uint16_t crc_out;
  ax25_callback_t hook;
  bool raw;
  bool sync;       // in frame
  bool escape;     // the previous queue byte was AX25_ESC
  uint8_t dcd_state;
  volatile bool dcd;  // a frame is being received
  // A good frame on its way into the mailbox (deliver_len 0: none): its
  // length, the bytes copied so far, its control byte's position once laid
  // out, the addresses decoded so far.
  const uint8_t* deliver_src;  // the frame's bytes: buf, or the demodulator's second slicer's
  uint16_t deliver_len;
  uint16_t deliver_pos;
  uint16_t deliver_ctrl;
  uint8_t deliver_addr;
  // Repair of damaged frames (ax25_repair.h), when `repair` is set: a frame
  // whose FCS fails is copied into the mailbox while it is free and offered
  // to the main loop (repair_offer: a number other than 0 and than the last
  // one done), which takes it (repair_taken) and is done with it
  // (repair_done). Each field has one writer, so the hand-over needs no
  // lock; an offer not yet taken gives way to a frame that came whole.
  bool repair;
  bool deliver_damaged;  // the copy under way is of a damaged frame
  volatile uint8_t repair_offer;
  volatile uint8_t repair_taken;
  volatile uint8_t repair_done;
  uint16_t repair_bits;  // the offered frame's bits between its flags
  AfskDoubts repair_doubts;  // and its least sure tone decisions
  // The last frame delivered whole (its length and FCS) and the receive
  // passes since: the same frame heard by both slicers goes up once.
  uint16_t recent_len;
  uint16_t recent_fcs;
  uint8_t recent_age;
  bool second_waited;  // the second slicer's frame waited for a lent mailbox
  // The mailbox is lent to the FX.25 receiver, which fills raw_data itself.
  volatile bool mailbox_lent;
};

// One-slot mailbox from the sampling interrupt to the main loop: the record
// is filled only while the flag is 0; the loop clears the flag when done.
extern AX25Msg ax25_rxed_frame;
extern volatile char ax25_new_msg_rx_flag;

void ax25_init(AX25Ctx* ctx, Afsk* afsk, bool raw, ax25_callback_t hook);
// Drains the modem's receive queue; sampling interrupt only.
void ax25_poll(AX25Ctx* ctx);
// Decodes the good frame in ctx->buf (frm_len bytes) into the mailbox at
// once; ax25_poll does the same over several passes.
void ax25_decode(AX25Ctx* ctx);
// Decodes the good frame the mailbox's raw_data holds (len bytes, FCS
// included) into the record at once, as ax25_decode does with ctx->buf.
// Main loop, while it owns the mailbox.
void ax25_decode_mailbox(AX25Ctx* ctx, uint16_t len);

// The mailbox lent to another receiver (FX.25), from the sampling interrupt:
// true when it was free (no frame in it, none on its way, no damaged frame
// the main loop is repairing; one offered but not taken gives way); the
// HDLC receiver drops its frames until it is given back.
bool ax25_mailbox_lend(AX25Ctx* ctx);
// Main loop: the lent mailbox given back, empty or with a frame announced
// through ax25_decode_mailbox.
void ax25_mailbox_return(AX25Ctx* ctx);

// Position of the control byte in a frame without its FCS, after the
// destination, the source and the repeaters up to the one with the
// extension bit (or the last one allowed); 0 unless that address field, the
// control byte and, in a UI frame, the PID all lie within `len` bytes.
[[nodiscard]] uint16_t ax25_ctrl_pos(const uint8_t* frame, uint16_t len);
