// WIDE1-1 fill-in digipeater.
#include "aprs/digi.h"

#include <cstring>

#include "aprs/afsk_modulator.h"
#include "aprs/ax25_encoder.h"
#include "channel_access.h"
#include "delay.h"
#include "main.h"
#include "station_config.h"
#include "wait_hook.h"

digi_mode_t digi_mode = _DIGI_MODE;
uint8_t digi_viscous_delay_sec{_DIGI_VISCOUS_DELAY};
uint8_t digi_viscous_counter_sec = 0;
AX25Call digi_path[DIGI_PATH_MAX];
uint8_t digi_call_len = 0;
uint8_t digi_msg[DIGI_MAX_INFO_LEN];
uint16_t digi_msg_len = 0;
uint8_t digi_fx25_check_len = 0;

namespace {

constexpr char DIGI_WIDE1[] = "WIDE1";
constexpr char DIGI_WIDE2[] = "WIDE2";
constexpr uint8_t DIGI_PATH_WIDE1_ONLY = 4;
constexpr uint8_t DIGI_PATH_WITH_WIDE2 = 5;

// Callsign fields hold up to six characters, NUL-padded, with no terminator
// when full: compared and copied over six characters.
bool digi_call_is(const AX25Call& a, const char* call, uint8_t ssid) {
  return std::strncmp(a.call, call, sizeof a.call) == 0 && a.ssid == ssid;
}

AX25Call digi_call(const char* call, uint8_t ssid) {
  AX25Call a{};
  for (uint8_t i = 0; i < sizeof a.call && call[i] != '\0'; ++i) {
    a.call[i] = call[i];
  }
  a.ssid = ssid;
  return a;
}

bool digi_ssid_filtered() { return digi_mode == DIGI_ON_SSID_WIDE1 || digi_mode == DIGI_VISCOUS_SSID_WIDE1; }

bool digi_immediate() { return digi_mode == DIGI_ON_ALL_WIDE1 || digi_mode == DIGI_ON_SSID_WIDE1; }

bool digi_viscous() { return digi_mode == DIGI_VISCOUS_ALL_WIDE1 || digi_mode == DIGI_VISCOUS_SSID_WIDE1; }

// Mobile and handheld source SSIDs.
bool digi_ssid_accepted(uint8_t ssid) { return ssid == 7 || ssid == 8 || ssid == 9; }

// The new path into digi_path: 4 or 5 entries, 0 when the frame does not ask
// for WIDE1-1 as its first hop. Only the first two repeaters count; their H
// bits are not looked at.
uint8_t digi_rewrite_path(const AX25Msg* msg) {
  const bool wide1 = digi_call_is(msg->rpt_lst[0], DIGI_WIDE1, 1);
  uint8_t n = 0;
  if (wide1 && msg->rpt_cnt == 1) {
    n = DIGI_PATH_WIDE1_ONLY;
  } else if (wide1 && msg->rpt_cnt >= 2 &&
             (digi_call_is(msg->rpt_lst[1], DIGI_WIDE2, 1) || digi_call_is(msg->rpt_lst[1], DIGI_WIDE2, 2))) {
    n = DIGI_PATH_WITH_WIDE2;
    digi_path[4] = digi_call(DIGI_WIDE2, 1);
  } else {
    return 0;
  }
  digi_path[0] = digi_call(msg->dst.call, msg->dst.ssid);
  digi_path[1] = digi_call(msg->src.call, msg->src.ssid);
  digi_path[2] = digi_call(_CALL, DIGI_SSID_REPEATED);
  digi_path[3] = digi_call(DIGI_WIDE1, DIGI_SSID_REPEATED);
  return n;
}

void digi_release() {
  std::memset(digi_path, 0, sizeof digi_path);
  std::memset(digi_msg, 0, sizeof digi_msg);
  digi_msg_len = 0;
  digi_fx25_check_len = 0;
}

// Set while a repeat is on its way out (its delay, its waits for the modem
// and the channel): frames handed on meanwhile cannot release it.
bool digi_sending = false;

// Queued only into an idle modem, so that the frame has the whole queue,
// and only on a clear channel; false when the channel stayed busy too long
// and the frame was dropped. Either way the frame is released.
bool digi_send() {
  digi_sending = true;
  while (main_afsk.sending) {
    main_busy_wait();
  }
  const bool clear = channel_clear_wait();
  if (clear) {
    ax25_sendVia_fx25(&main_ax25, digi_fx25_check_len, digi_path, digi_call_len, digi_msg,
                      static_cast<uint16_t>(digi_msg_len - 1));
    after_tx_lock = 1;
    afsk_txStart(&main_afsk);
    ++digi10m;
    ++digi_since_boot;
  }
  digi_release();
  digi_sending = false;
  return clear;
}

}  // namespace

uint8_t digi_process(struct AX25Msg* msg) {
  if (msg->len > DIGI_MAX_INFO_LEN) {
    return DIGI_PACKET_TOO_LONG;
  }
  if (digi_ssid_filtered() && !digi_ssid_accepted(msg->src.ssid)) {
    return DIGI_PACKET_DIDNT_DIGIPEATED;
  }
  // The first frame heard after an own transmission is never repeated.
  if (after_tx_lock != 0) {
    after_tx_lock = 0;
    return DIGI_PACKET_DIDNT_DIGIPEATED;
  }
  if (msg->rpt_cnt == 0 || digi_msg_len != 0) {
    return DIGI_PACKET_DIDNT_DIGIPEATED;
  }

  digi_release();
  const uint8_t n = digi_rewrite_path(msg);
  if (n == 0) {
    return DIGI_PACKET_DIDNT_DIGIPEATED;
  }
  // Escaped bytes can make a frame of up to DIGI_MAX_INFO_LEN too long for
  // the transmit queue, which would cut it.
  if (ax25_via_queue_len(digi_path, n, msg->info, msg->len) >= CONFIG_AFSK_TX_BUFLEN) {
    digi_release();
    return DIGI_PACKET_TOO_LONG;
  }
  digi_call_len = n;
  // Byte for byte: the information field may hold any byte, zero included.
  std::memcpy(digi_msg, msg->info, msg->len);
  digi_msg_len = static_cast<uint16_t>(msg->len + 1);
  digi_fx25_check_len = msg->fx25_check_len;
  digi_viscous_counter_sec = 0;
  return DIGI_PACKET_DIGIPEATED;
}

void digi_send_pending() {
  if (!digi_immediate() || digi_msg_len == 0) {
    return;
  }
  digi_sending = true;
  delay_from_preset();
  digi_send();
}

uint8_t digi_check_with_viscous(struct AX25Msg* msg) {
  // Another station repeating the frame keeps its source and information.
  if (!digi_sending && digi_msg_len != 0 && digi_call_is(msg->src, digi_path[1].call, digi_path[1].ssid) &&
      msg->len == digi_msg_len - 1 && std::memcmp(msg->info, digi_msg, msg->len) == 0) {
    digi_release();
    ++digidrop10m;
  }
  return 0;
}

uint8_t digi_pool_viscous() {
  if (!digi_viscous() || digi_msg_len == 0) {
    return 0;
  }
  ++digi_viscous_counter_sec;
  if (digi_viscous_counter_sec < digi_viscous_delay_sec) {
    return 0;
  }
  return digi_send() ? 1 : 0;
}
