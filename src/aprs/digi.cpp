// WIDE1-1 fill-in digipeater.
#include "aprs/digi.h"

#include <cstring>

#include "aprs/afsk_modulator.h"
#include "aprs/ax25_encoder.h"
#include "aprs/digi_dupe.h"
#include "channel_access.h"
#include "delay.h"
#include "main.h"
#include "station_config.h"
#include "wait_hook.h"

digi_mode_t digi_mode = _DIGI_MODE;
uint8_t digi_viscous_delay_sec{_DIGI_VISCOUS_DELAY};
digi_path_rule_t digi_path_rule = _DIGI_PATH_RULE;
uint8_t digi_max_hops{_DIGI_MAX_HOPS};
uint8_t digi_dupe_seconds{_DIGI_DUPE_SECONDS};
uint8_t digi_viscous_counter_sec = 0;
AX25Call digi_path[DIGI_PATH_MAX];
uint8_t digi_call_len = 0;
uint8_t digi_msg[DIGI_MAX_INFO_LEN];
uint16_t digi_msg_len = 0;
uint16_t digi_dropped_duplicate = 0;
uint16_t digi_dropped_own = 0;
uint16_t digi_dropped_path = 0;
uint16_t digi_dropped_held = 0;

static_assert(_DIGI_DUPE_SECONDS <= DIGI_DUPE_SECONDS_MAX);

namespace {

constexpr char DIGI_WIDE1[] = "WIDE1";
constexpr char DIGI_WIDE2[] = "WIDE2";
constexpr uint8_t DIGI_PATH_WIDE1_ONLY = 4;
constexpr uint8_t DIGI_PATH_WITH_WIDE2 = 5;
// Destination, source and the station's entry come before the heard path.
constexpr uint8_t DIGI_PATH_BEFORE_HEARD = 3;

// Key of the frame taken (its entry in the duplicate memory once it is sent).
uint16_t digi_msg_key = 0;

void digi_count(uint16_t& counter) {
  if (counter != UINT16_MAX) {
    ++counter;
  }
}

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

// The first entry of the path is WIDE1-1, not yet used: a used hop is never
// taken again.
bool digi_asks_for_wide1(const AX25Msg* msg) {
  return msg->rpt_cnt != 0 && !AX25_REPEATED(msg, 0) && digi_call_is(msg->rpt_lst[0], DIGI_WIDE1, 1);
}

// Some entry of the path has been used: another station repeated the frame.
bool digi_heard_repeated(const AX25Msg* msg) {
  return (msg->rpt_flags & ((1u << msg->rpt_cnt) - 1)) != 0;
}

// Hops an entry not yet used asks for: N for an alias WIDEn-N, one for any
// other entry.
uint8_t digi_hops_asked(const AX25Call& a) {
  const bool wide_n = std::strncmp(a.call, "WIDE", 4) == 0 && a.call[4] >= '1' && a.call[4] <= '7' && a.call[5] == '\0';
  return wide_n && a.ssid != 0 ? a.ssid : 1;
}

// Entries of the new path (destination and source included) when the path
// rule takes the frame, 0 when it refuses it.
uint8_t digi_path_len(const AX25Msg* msg) {
  if (digi_path_rule == DIGI_PATH_FILL_IN) {
    uint16_t hops = 0;
    for (uint8_t i = 0; i < msg->rpt_cnt; ++i) {
      hops = static_cast<uint16_t>(hops + (AX25_REPEATED(msg, i) ? 0 : digi_hops_asked(msg->rpt_lst[i])));
    }
    // Used entries after an unused one ask for nothing but take room: the
    // path must still fit AX.25's eight repeaters.
    const uint8_t n = static_cast<uint8_t>(DIGI_PATH_BEFORE_HEARD + msg->rpt_cnt);
    return hops <= digi_max_hops && n <= DIGI_PATH_MAX ? n : 0;
  }
  if (msg->rpt_cnt == 1) {
    return DIGI_PATH_WIDE1_ONLY;
  }
  const AX25Call& next = msg->rpt_lst[1];
  return !AX25_REPEATED(msg, 1) && (digi_call_is(next, DIGI_WIDE2, 1) || digi_call_is(next, DIGI_WIDE2, 2))
             ? DIGI_PATH_WITH_WIDE2
             : 0;
}

// The new path into digi_path: the station's callsign and SSID and WIDE1,
// both marked as used, in place of WIDE1-1, then the rest as the rule says.
void digi_rewrite_path(const AX25Msg* msg, uint8_t n) {
  digi_path[0] = digi_call(msg->dst.call, msg->dst.ssid);
  digi_path[1] = digi_call(msg->src.call, msg->src.ssid);
  digi_path[2] = digi_call(_CALL, _SSID | DIGI_SSID_REPEATED);
  digi_path[3] = digi_call(DIGI_WIDE1, DIGI_SSID_REPEATED);
  if (digi_path_rule == DIGI_PATH_FILL_IN) {
    for (uint8_t i = 1; i < msg->rpt_cnt; ++i) {
      const AX25Call& a = msg->rpt_lst[i];
      digi_path[DIGI_PATH_BEFORE_HEARD + i] =
          digi_call(a.call, static_cast<uint8_t>(a.ssid | (AX25_REPEATED(msg, i) ? DIGI_SSID_REPEATED : 0)));
    }
  } else if (n == DIGI_PATH_WITH_WIDE2) {
    digi_path[4] = digi_call(DIGI_WIDE2, 1);
  }
}

// With the duplicate memory off, the lock after an own transmission: the
// first frame heard after it is not repeated if it comes within DIGI_LOCK_MS
// of the transmission's end. The first frame clears it in any case.
bool digi_locked() {
  if (after_tx_lock == 0) {
    return false;
  }
  after_tx_lock = 0;
  return digi_dupe_seconds == 0 && (main_afsk.sending || master_time - main_afsk.tx_end_time < DIGI_LOCK_MS);
}

void digi_release() {
  std::memset(digi_path, 0, sizeof digi_path);
  std::memset(digi_msg, 0, sizeof digi_msg);
  digi_msg_len = 0;
}

// Set while a repeat is on its way out (its delay, its waits for the modem
// and the channel): frames handed on meanwhile cannot release it.
bool digi_sending = false;

// Into the idle modem on a clear channel, so that the frame has the whole
// queue.
void digi_queue() {
  ax25_sendVia(&main_ax25, digi_path, digi_call_len, digi_msg, static_cast<uint16_t>(digi_msg_len - 1));
  after_tx_lock = 1;
  afsk_txStart(&main_afsk);
  if (digi_dupe_seconds != 0) {
    digi_dupe_remember(digi_msg_key);
  }
  ++digi10m;
  ++digi_since_boot;
  digi_release();
}

// Waits for an idle modem and a clear channel; false when the channel stayed
// busy too long and the frame was dropped. A frame heard meanwhile may send
// the repeat itself (digi_process) and leave its own in its place, which
// then waits for that transmission to end.
bool digi_send() {
  digi_sending = true;
  bool clear = true;
  do {
    while (main_afsk.sending) {
      main_busy_wait();
    }
    clear = channel_clear_wait();
  } while (clear && main_afsk.sending);
  if (!clear) {
    digi_release();
  } else if (digi_msg_len != 0) {
    digi_queue();
  }
  digi_sending = false;
  return clear;
}

// How long the channel may take to clear after the frame just heard: the
// tail of its transmitter and the carrier detector's release. A frame that
// follows it in the same transmission keeps the channel busy for longer.
constexpr uint32_t DIGI_ROOM_WAIT_MS = 100;

// In the immediate modes the repeat still waiting for its delay or the
// channel goes out now, once the frame just heard has left the channel
// clear, so that this frame can be taken. A held frame (viscous modes, off)
// stays, and so does a repeat when the channel stays busy.
bool digi_make_room() {
  if (!digi_immediate() || main_afsk.sending) {
    return false;
  }
  // On the wait hook alone: the frame just heard is still in the mailbox,
  // and handing frames on here would hand it on again. The bound keeps the
  // next frame from ending meanwhile and finding the mailbox full.
  const uint32_t since = master_time;
  while (channel_digipeat_busy()) {
    if (master_time - since >= DIGI_ROOM_WAIT_MS) {
      return false;
    }
    platform_wait();
  }
  digi_queue();
  return true;
}

bool digi_duplicate(uint16_t key) {
  return digi_dupe_seconds != 0 &&
         (digi_dupe_seen(key, digi_dupe_seconds) || (digi_msg_len != 0 && key == digi_msg_key));
}

// Takes the frame: the new path and a copy of the information field.
uint8_t digi_store(const AX25Msg* msg, uint8_t n, uint16_t key) {
  digi_release();
  digi_rewrite_path(msg, n);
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
  digi_msg_key = key;
  digi_viscous_counter_sec = 0;
  return DIGI_PACKET_DIGIPEATED;
}

// Whether the frame is to be repeated: the length of its new path, or 0
// when it is not (counted under its reason if it asked for WIDE1-1). Out of
// line, so that its locals are off the stack while a repeat goes out to
// make room or the frame is taken.
[[gnu::noinline]] uint8_t digi_decide(const AX25Msg* msg, uint16_t key) {
  if (digi_ssid_filtered() && !digi_ssid_accepted(msg->src.ssid)) {
    return 0;
  }
  const bool asked = digi_asks_for_wide1(msg);
  if (digi_locked()) {
    if (asked) {
      digi_count(digi_dropped_duplicate);
    }
    return 0;
  }
  if (!asked) {
    return 0;
  }
  if (digi_call_is(msg->src, _CALL, _SSID)) {
    digi_count(digi_dropped_own);
    return 0;
  }
  if (digi_duplicate(key)) {
    digi_count(digi_dropped_duplicate);
    return 0;
  }
  const uint8_t n = digi_path_len(msg);
  if (n == 0) {
    digi_count(digi_dropped_path);
  }
  return n;
}

}  // namespace

uint8_t digi_process(struct AX25Msg* msg) {
  if (msg->len > DIGI_MAX_INFO_LEN) {
    return DIGI_PACKET_TOO_LONG;
  }
  const uint16_t key = digi_dupe_seconds != 0 ? digi_dupe_key(&msg->dst, &msg->src, msg->info, msg->len) : 0;
  const uint8_t n = digi_decide(msg, key);
  // After the decision, so that a frame is never its own duplicate.
  if (digi_dupe_seconds != 0 && digi_heard_repeated(msg)) {
    digi_dupe_remember(key);
  }
  if (n == 0) {
    return DIGI_PACKET_DIDNT_DIGIPEATED;
  }
  if (digi_msg_len != 0 && !digi_make_room()) {
    digi_count(digi_dropped_held);
    return DIGI_PACKET_DIDNT_DIGIPEATED;
  }
  return digi_store(msg, n, key);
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
  if (digi_dupe_seconds != 0) {
    digi_dupe_expire(digi_dupe_seconds);
  }
  if (!digi_viscous() || digi_msg_len == 0) {
    return 0;
  }
  ++digi_viscous_counter_sec;
  if (digi_viscous_counter_sec < digi_viscous_delay_sec) {
    return 0;
  }
  return digi_send() ? 1 : 0;
}
