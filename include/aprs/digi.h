// WIDE1-1 fill-in digipeater: a frame that asks for a first hop through
// WIDE1-1 is sent again with the station's callsign and WIDE1 marked as
// used, either after the preset transmit delay or after a hold, during which
// hearing another station repeat it drops it ("viscous"). A frame the
// station repeated, or heard another station repeat, is not repeated again
// for _DIGI_DUPE_SECONDS; the station's own frames never are.
#pragma once

#include <cstdint>

#include "aprs/ax25.h"
#include "station_config.h"

enum digi_mode_t : uint8_t {
  DIGI_OFF = 0,                 // frames are held, never sent
  DIGI_ON_ALL_WIDE1 = 1,        // sent after the preset delay
  DIGI_ON_SSID_WIDE1 = 2,       // the same, source SSID 7, 8 or 9 only
  DIGI_VISCOUS_ALL_WIDE1 = 3,   // held for digi_viscous_delay_sec, then sent
  DIGI_VISCOUS_SSID_WIDE1 = 4,  // the same, source SSID 7, 8 or 9 only
};

// What becomes of the path after WIDE1-1.
enum digi_path_rule_t : uint8_t {
  // WIDE1-1 alone, or followed by WIDE2-1 or WIDE2-2, which goes out as
  // WIDE2-1; entries after the second are dropped; any other path is not
  // repeated.
  DIGI_PATH_SHORTENED = 0,
  // Every entry after WIDE1-1 kept as heard; a path that asks for more than
  // digi_max_hops hops is not repeated.
  DIGI_PATH_FILL_IN = 1,
};

// Results of digi_process.
constexpr uint8_t DIGI_PACKET_DIDNT_DIGIPEATED = 0;
constexpr uint8_t DIGI_PACKET_DIGIPEATED = 1;
constexpr uint8_t DIGI_PACKET_TOO_LONG = 255;  // -1 as a byte

// Longest information field repeated: with five addresses the frame then
// fills the transmit queue when none of its bytes needs an escape.
constexpr uint16_t DIGI_MAX_INFO_LEN = 462;
// Destination, source, station, WIDE1 and the rest of the path: one WIDE2
// entry with the shortened path, as many entries as hops the fill-in rule
// allows (each entry asks for one hop at least).
constexpr uint8_t DIGI_PATH_MAX = 3 + (_DIGI_MAX_HOPS > 2 ? _DIGI_MAX_HOPS : 2);
static_assert(DIGI_PATH_MAX <= 2 + AX25_MAX_RPT);
// SSID bit that the encoder sends as the has-been-repeated bit.
constexpr uint8_t DIGI_SSID_REPEATED = 0x40;
// After one of the station's own transmissions, with the duplicate memory
// off, a frame heard within this time of its end is not repeated: the echo
// of the transmission or a repeat of it by an immediate digipeater (its
// delay, about a second, and a frame of up to about 1.5 s) comes in that
// time; a frame heard later was not caused by it.
constexpr uint32_t DIGI_LOCK_MS = 3000;

// Mode and hold time, from _DIGI_MODE and _DIGI_VISCOUS_DELAY.
extern digi_mode_t digi_mode;
extern uint8_t digi_viscous_delay_sec;
// Path rule and the hops the fill-in rule allows, from _DIGI_PATH_RULE and
// _DIGI_MAX_HOPS; window of the duplicate memory, from _DIGI_DUPE_SECONDS
// (0: no memory, the lock after an own transmission instead).
extern digi_path_rule_t digi_path_rule;
extern uint8_t digi_max_hops;
extern uint8_t digi_dupe_seconds;
// Polls the held frame has waited.
extern uint8_t digi_viscous_counter_sec;
// The rewritten frame: digi_call_len path entries and digi_msg_len - 1
// information bytes; digi_msg_len is 0 when nothing is held. The rest of
// digi_msg may hold the next frame to repeat.
extern AX25Call digi_path[DIGI_PATH_MAX];
extern uint8_t digi_call_len;
extern uint8_t digi_msg[DIGI_MAX_INFO_LEN];
extern uint16_t digi_msg_len;
// Check bytes of the FX.25 block the frame was heard in (0: plain AX.25): it
// is repeated in the same form.
extern uint8_t digi_fx25_check_len;

// Frames that asked for WIDE1-1 as their first hop since start-up and were
// not repeated (those repeated are digi_since_boot): duplicates (or, with
// the memory off, right after an own transmission), the station's own,
// refused by the path rule, or heard while another frame was held or could
// not yet go out. Each stops at 65535.
extern uint16_t digi_dropped_duplicate;
extern uint16_t digi_dropped_own;
extern uint16_t digi_dropped_path;
extern uint16_t digi_dropped_held;

// Main loop, for each decoded frame (after digi_check_with_viscous): decides,
// rewrites the path and takes a copy of the frame to send or hold. In the
// immediate modes a frame heard while a repeat waits is taken as the next
// one, when it fits beside it in digi_msg.
[[nodiscard]] uint8_t digi_process(struct AX25Msg* msg);
// Main loop, after it has released the decoded-frame mailbox: in the
// immediate modes, sends the frame digi_process took, after the preset
// delay (one a pass). The receiver meanwhile keeps the next frame in the
// mailbox instead of dropping everything heard during the delay.
void digi_send_pending();
// Drops the held frame when this one is its repeat (same source and
// information). Returns 0.
[[nodiscard]] uint8_t digi_check_with_viscous(struct AX25Msg* msg);
// Once a second: ages the duplicate memory, and sends the held frame when
// its hold is over; 1 if it did.
[[nodiscard]] uint8_t digi_pool_viscous();
