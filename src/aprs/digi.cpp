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
uint8_t digi_fx25_check_len = 0;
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

// Entry i of a path laid out at out, which need not be aligned.
void digi_put(uint8_t* out, uint8_t i, const AX25Call& a) { std::memcpy(out + i * sizeof a, &a, sizeof a); }

// The new path at out (digi_path, or the next frame's place in digi_msg):
// the station's callsign and SSID and WIDE1, both marked as used, in place
// of WIDE1-1, then the rest as the rule says.
void digi_rewrite_path(const AX25Msg* msg, uint8_t n, uint8_t* out) {
  digi_put(out, 0, digi_call(msg->dst.call, msg->dst.ssid));
  digi_put(out, 1, digi_call(msg->src.call, msg->src.ssid));
  digi_put(out, 2, digi_call(_CALL, _SSID | DIGI_SSID_REPEATED));
  digi_put(out, 3, digi_call(DIGI_WIDE1, DIGI_SSID_REPEATED));
  if (digi_path_rule == DIGI_PATH_FILL_IN) {
    for (uint8_t i = 1; i < msg->rpt_cnt; ++i) {
      const AX25Call& a = msg->rpt_lst[i];
      digi_put(out, static_cast<uint8_t>(DIGI_PATH_BEFORE_HEARD + i),
          digi_call(a.call, static_cast<uint8_t>(a.ssid | (AX25_REPEATED(msg, i) ? DIGI_SSID_REPEATED : 0))));
    }
  } else if (n == DIGI_PATH_WITH_WIDE2) {
    digi_put(out, 4, digi_call(DIGI_WIDE2, 1));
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

// The next repeat, taken while another waits for its delay or the channel
// (immediate modes): its path entries and information field in digi_msg,
// right after the waiting frame's information; digi_next_len - 1
// information bytes, 0 when there is none.
uint16_t digi_next_len = 0;
uint8_t digi_next_call_len = 0;
uint16_t digi_next_key = 0;
uint8_t digi_next_fx25_check_len = 0;

uint16_t digi_next_at() { return static_cast<uint16_t>(digi_msg_len - 1); }

// The frame is done with (sent or dropped): the next one takes its place.
// A next one lives only beside a frame.
void digi_release() {
  if (digi_next_len == 0 || digi_msg_len == 0) {
    std::memset(digi_path, 0, sizeof digi_path);
    std::memset(digi_msg, 0, sizeof digi_msg);
    digi_msg_len = 0;
    digi_fx25_check_len = 0;
    digi_next_len = 0;
    return;
  }
  const uint16_t at = digi_next_at();
  const uint16_t path_bytes = static_cast<uint16_t>(digi_next_call_len * sizeof(AX25Call));
  const uint16_t info_len = static_cast<uint16_t>(digi_next_len - 1);
  std::memset(digi_path, 0, sizeof digi_path);
  std::memcpy(digi_path, digi_msg + at, path_bytes);
  std::memmove(digi_msg, digi_msg + at + path_bytes, info_len);
  std::memset(digi_msg + info_len, 0, sizeof digi_msg - info_len);
  digi_call_len = digi_next_call_len;
  digi_msg_len = digi_next_len;
  digi_msg_key = digi_next_key;
  digi_fx25_check_len = digi_next_fx25_check_len;
  digi_next_len = 0;
  digi_viscous_counter_sec = 0;
}

// Set while a repeat is on its way out (its delay, its waits for the modem
// and the channel): frames handed on meanwhile cannot release it.
bool digi_sending = false;

// Into the idle modem on a clear channel, so that the frame has the whole
// queue.
void digi_queue() {
  ax25_sendVia_fx25(&main_ax25, digi_fx25_check_len, digi_path, digi_call_len, digi_msg,
                    static_cast<uint16_t>(digi_msg_len - 1));
  after_tx_lock = 1;
  afsk_txStart(&main_afsk);
  if (digi_dupe_seconds != 0) {
    digi_dupe_remember(digi_msg_key);
  }
  ++digi10m;
  ++digi_since_boot;
  digi_release();
}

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
    digi_queue();
  } else {
    digi_release();
  }
  digi_sending = false;
  return clear;
}

// Queue bytes of a frame with every byte escaped: the most it can take.
constexpr uint16_t digi_queue_len_at_most(uint8_t n, uint16_t len) {
  return static_cast<uint16_t>(2 + 2 * (n * sizeof(AX25Call) + 2 + len + 2));
}

// In the immediate modes, a frame heard while another waits is taken as the
// next one if it fits beside it, and fits the transmit queue whatever its
// bytes; a held frame (viscous modes, off) leaves no room.
bool digi_store_next(const AX25Msg* msg, uint8_t n, uint16_t key) {
  const uint16_t at = digi_next_at();
  const uint16_t path_bytes = static_cast<uint16_t>(n * sizeof(AX25Call));
  if (!digi_immediate() || digi_next_len != 0 || size_t{at} + path_bytes + msg->len > sizeof digi_msg ||
      digi_queue_len_at_most(n, msg->len) >= CONFIG_AFSK_TX_BUFLEN) {
    return false;
  }
  digi_rewrite_path(msg, n, digi_msg + at);
  std::memcpy(digi_msg + at + path_bytes, msg->info, msg->len);
  digi_next_call_len = n;
  digi_next_len = static_cast<uint16_t>(msg->len + 1);
  digi_next_key = key;
  digi_next_fx25_check_len = msg->fx25_check_len;
  return true;
}

// Remembered, or one of the frames waiting to go out.
bool digi_duplicate(uint16_t key) {
  return digi_dupe_seconds != 0 &&
         (digi_dupe_seen(key, digi_dupe_seconds) ||
          (digi_msg_len != 0 && (key == digi_msg_key || (digi_next_len != 0 && key == digi_next_key))));
}

// Takes the frame: the new path and a copy of the information field.
uint8_t digi_store(const AX25Msg* msg, uint8_t n, uint16_t key) {
  digi_release();
  digi_rewrite_path(msg, n, reinterpret_cast<uint8_t*>(digi_path));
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
  digi_fx25_check_len = msg->fx25_check_len;
  digi_viscous_counter_sec = 0;
  return DIGI_PACKET_DIGIPEATED;
}

// Whether the frame is to be repeated: the length of its new path, or 0
// when it is not (counted under its reason if it asked for WIDE1-1).
uint8_t digi_decide(const AX25Msg* msg, uint16_t key) {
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
  if (digi_msg_len == 0) {
    return digi_store(msg, n, key);
  }
  if (digi_store_next(msg, n, key)) {
    return DIGI_PACKET_DIGIPEATED;
  }
  digi_count(digi_dropped_held);
  return DIGI_PACKET_DIDNT_DIGIPEATED;
}

void digi_send_pending() {
  // One a pass of the loop: a frame taken meanwhile goes on the next pass,
  // so that a busy channel does not keep the loop from its other work.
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
