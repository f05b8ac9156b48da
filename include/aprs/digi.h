// WIDE1-1 fill-in digipeater: a frame that asks for a first hop through
// WIDE1-1 is sent again with the station's callsign and WIDE1 marked as
// used, either after the preset transmit delay or after a hold, during which
// hearing another station repeat it drops it ("viscous").
#pragma once

#include <cstdint>

#include "aprs/ax25.h"

enum digi_mode_t : uint8_t {
  DIGI_OFF = 0,                 // frames are held, never sent
  DIGI_ON_ALL_WIDE1 = 1,        // sent after the preset delay
  DIGI_ON_SSID_WIDE1 = 2,       // the same, source SSID 7, 8 or 9 only
  DIGI_VISCOUS_ALL_WIDE1 = 3,   // held for digi_viscous_delay_sec, then sent
  DIGI_VISCOUS_SSID_WIDE1 = 4,  // the same, source SSID 7, 8 or 9 only
};

// Results of digi_process.
constexpr uint8_t DIGI_PACKET_DIDNT_DIGIPEATED = 0;
constexpr uint8_t DIGI_PACKET_DIGIPEATED = 1;
constexpr uint8_t DIGI_PACKET_TOO_LONG = 255;  // -1 as a byte

// Longest information field repeated: with five addresses the frame then
// fills the transmit queue when none of its bytes needs an escape.
constexpr uint16_t DIGI_MAX_INFO_LEN = 462;
// Destination, source, station, WIDE1 and at most one WIDE2 entry.
constexpr uint8_t DIGI_PATH_MAX = 5;
// SSID value that the encoder sends as SSID 0 with the has-been-repeated bit.
constexpr uint8_t DIGI_SSID_REPEATED = 0x40;

// Mode and hold time, from _DIGI_MODE and _DIGI_VISCOUS_DELAY.
extern digi_mode_t digi_mode;
extern uint8_t digi_viscous_delay_sec;
// Polls the held frame has waited.
extern uint8_t digi_viscous_counter_sec;
// The rewritten frame: digi_call_len path entries and digi_msg_len - 1
// information bytes; digi_msg_len is 0 when nothing is held.
extern AX25Call digi_path[DIGI_PATH_MAX];
extern uint8_t digi_call_len;
extern uint8_t digi_msg[DIGI_MAX_INFO_LEN];
extern uint16_t digi_msg_len;
// Check bytes of the FX.25 block the frame was heard in (0: plain AX.25): it
// is repeated in the same form.
extern uint8_t digi_fx25_check_len;

// Main loop, for each decoded frame (after digi_check_with_viscous): decides,
// rewrites the path and takes a copy of the frame to send or hold.
[[nodiscard]] uint8_t digi_process(struct AX25Msg* msg);
// Main loop, after it has released the decoded-frame mailbox: in the
// immediate modes, sends the frame digi_process took, after the preset
// delay. The receiver meanwhile keeps the next frame in the mailbox instead
// of dropping everything heard during the delay.
void digi_send_pending();
// Drops the held frame when this one is its repeat (same source and
// information). Returns 0.
[[nodiscard]] uint8_t digi_check_with_viscous(struct AX25Msg* msg);
// Once a second: sends the held frame when its hold is over; 1 if it did.
[[nodiscard]] uint8_t digi_pool_viscous();
