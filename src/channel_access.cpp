// Channel access: p-persistence on the carrier detector and dcd.
#include "channel_access.h"

#include "aprs/afsk_carrier.h"
#include "aprs/digi.h"
#include "main.h"
#include "station_config.h"
#include "wait_hook.h"

uint8_t channel_persist = CHANNEL_PERSIST_DEFAULT;
uint8_t channel_slottime = CHANNEL_SLOTTIME_DEFAULT;
uint8_t channel_full_duplex = 0;
uint32_t channel_busy_drops = 0;
volatile uint32_t channel_busy_ticks = 0;

namespace {

constexpr uint32_t CHANNEL_SLOT_UNIT_MS = 10;

constexpr uint32_t channel_seed_of(const char* call, uint32_t ssid) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (; *call != '\0'; ++call) {
    h = (h ^ static_cast<uint8_t>(*call)) * 16777619u;
  }
  return (h ^ ssid) * 16777619u;
}

uint32_t channel_random_state = channel_seed_of(_CALL, _SSID);

bool channel_due(uint32_t at) { return static_cast<int32_t>(master_time - at) >= 0; }

uint32_t channel_slot_ms() { return uint32_t{channel_slottime} * CHANNEL_SLOT_UNIT_MS; }

}  // namespace

bool channel_busy() { return afsk_carrier_detected || main_ax25.dcd; }

void channel_tick() {
  if (channel_busy()) {
    channel_busy_ticks = channel_busy_ticks + 1;
  }
}

uint8_t channel_random() {
  // xorshift32 over the state with the noise stirred in; the constant keeps
  // a state that the noise cancelled out from sticking at zero.
  uint32_t x = (channel_random_state ^ main_get_adc_sample()) + 0x9E3779B9u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  channel_random_state = x;
  return static_cast<uint8_t>(x >> 24);
}

bool channel_persist_draw(uint8_t persist) { return channel_random() <= persist; }

channel_access_result_t channel_access_step(channel_wait_t* w) {
  if (!w->waiting) {
    w->waiting = true;
    w->since = master_time;
    w->slot_end = master_time;
  }
  // Nothing goes into a transmission of the station's own under way.
  if (main_afsk.sending) {
    w->slot_end = master_time + channel_slot_ms();
    return CHANNEL_WAIT;
  }
  if (channel_full_duplex != 0) {
    w->waiting = false;
    return CHANNEL_GO;
  }
  if (master_time - w->since >= CHANNEL_WAIT_MAX_MS) {
    w->waiting = false;
    ++channel_busy_drops;
    return CHANNEL_DROP;
  }
  // A busy channel starts the slot afresh, as the station's own transmission
  // does: the first draw comes one slot after the channel clears, which
  // leaves the moment it clears to the digipeaters (channel_clear_wait).
  if (channel_busy()) {
    w->slot_end = master_time + channel_slot_ms();
    return CHANNEL_WAIT;
  }
  if (!channel_due(w->slot_end) || master_time - main_afsk.tx_end_time < channel_slot_ms()) {
    return CHANNEL_WAIT;
  }
  if (channel_persist_draw(channel_persist)) {
    w->waiting = false;
    return CHANNEL_GO;
  }
  w->slot_end = master_time + channel_slot_ms();
  return CHANNEL_WAIT;
}

bool channel_access_wait() {
  channel_wait_t w{};
  for (;;) {
    // A repeat taken meanwhile goes first, as it would from the loop: it is
    // due the moment the channel clears, the frame waiting here one slot
    // later at the soonest.
    digi_send_pending();
    const channel_access_result_t r = channel_access_step(&w);
    if (r != CHANNEL_WAIT) {
      return r == CHANNEL_GO;
    }
    main_watchdog_reload();
    main_busy_wait();
  }
}

bool channel_clear_wait() {
  const uint32_t since = master_time;
  while (channel_full_duplex != 0 ? main_ax25.dcd : channel_busy()) {
    if (master_time - since >= CHANNEL_WAIT_MAX_MS) {
      ++channel_busy_drops;
      return false;
    }
    main_watchdog_reload();
    main_busy_wait();
  }
  return true;
}
