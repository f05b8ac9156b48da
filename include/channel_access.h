// Channel access: when a frame the station starts itself, or one from its
// host, may key the transmitter. On a half-duplex channel it waits until the
// channel is clear, then transmits at each slot with probability
// (P + 1) / 256 (p-persistence: KISS P and SlotTime), so that stations that
// all waited for the same frame to end do not all start at once; with KISS
// FullDuplex it goes at once. Digipeats go as soon as the channel is clear.
// The channel is busy while a carrier is heard (afsk_carrier.h) or a frame is
// being received (dcd). A frame that cannot leave within CHANNEL_WAIT_MAX_MS
// is dropped and counted.
#pragma once

#include <cstdint>

// KISS defaults: P 63 (one slot in four), SlotTime 100 ms.
constexpr uint8_t CHANNEL_PERSIST_DEFAULT = 63;
constexpr uint8_t CHANNEL_SLOTTIME_DEFAULT = 10;  // in 10 ms
constexpr uint32_t CHANNEL_WAIT_MAX_MS = 60000;

extern uint8_t channel_persist;
extern uint8_t channel_slottime;  // in 10 ms
extern uint8_t channel_full_duplex;

// Frames dropped for want of a clear channel, and the 10 ms ticks the
// channel was busy, since start-up.
extern uint32_t channel_busy_drops;
extern volatile uint32_t channel_busy_ticks;

// A carrier heard or a frame being received.
[[nodiscard]] bool channel_busy();
// The tick's share: counts the busy time.
void channel_tick();

// 0..255, the audio input's noise stirred into a generator seeded by the
// callsign, so that a quiet input and stations on one channel still draw
// apart.
[[nodiscard]] uint8_t channel_random();
// True with probability (persist + 1) / 256.
[[nodiscard]] bool channel_persist_draw(uint8_t persist);

// One frame's wait, kept from one step to the next.
struct channel_wait_t {
  uint32_t since;     // master_time at the first step
  uint32_t slot_end;  // master_time at which the slot after a lost draw ends
  bool waiting;
};
enum channel_access_result_t : uint8_t { CHANNEL_WAIT, CHANNEL_GO, CHANNEL_DROP };
// One step of p-persistent access for a frame ready to go into an idle
// modem; CHANNEL_GO: key now, CHANNEL_DROP: the frame waited too long
// (counted). The next frame starts a fresh wait.
[[nodiscard]] channel_access_result_t channel_access_step(channel_wait_t* w);
// The same, waiting in the loop's wait (decoded frames handed on, the
// watchdog reloaded, as the wait is bounded): true to key now, false when
// the frame is dropped.
[[nodiscard]] bool channel_access_wait();
// A digipeat, after its preset delay: waits until the channel is clear (only
// dcd with FullDuplex); false when it is dropped.
[[nodiscard]] bool channel_clear_wait();
