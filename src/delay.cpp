// Blocking delays. The tick lowers delay_cnt by 10 ms and stops only at an
// exact zero, so every load here is a whole number of ticks.
#include "delay.h"

#include "channel_access.h"
#include "main.h"
#include "station_config.h"
#include "wait_hook.h"

volatile uint16_t delay_cnt = 0;
uint16_t preset_delay_msecs = 0;
uint8_t preset_use_random = 0;

namespace {

constexpr uint16_t DELAY_MAX_MS = 65530;  // largest whole-tick 16-bit load
constexpr uint16_t RANDOM_STEPS = 15;
constexpr uint16_t RANDOM_STEP_MS = 20;

// A load that is not a whole number of ticks would step past zero and wrap
// to about 65 s; round it up instead.
constexpr uint16_t whole_ticks(uint32_t ms) {
  const uint32_t up = (ms + SYSTICK_TICKS_PERIOD - 1) / SYSTICK_TICKS_PERIOD * SYSTICK_TICKS_PERIOD;
  return static_cast<uint16_t>(up > DELAY_MAX_MS ? DELAY_MAX_MS : up);
}
static_assert(whole_ticks(0) == 0 && whole_ticks(1) == 10 && whole_ticks(1200) == 1200 &&
              whole_ticks(65535) == DELAY_MAX_MS);

void wait_for_delay_cnt(uint16_t ms) {
  delay_cnt = whole_ticks(ms);
  while (delay_cnt != 0) {
    main_busy_wait();
  }
}

}  // namespace

void delay_set(uint16_t delay_in_msecs, uint8_t randomize) {
  preset_delay_msecs = static_cast<uint16_t>(delay_in_msecs * 50u);
  preset_use_random = randomize == 1 ? 1 : 0;
}

void delay_fixed(uint16_t delay_in_msecs) { wait_for_delay_cnt(delay_in_msecs); }

void delay_from_preset() {
  wait_for_delay_cnt(preset_delay_msecs);
  if (preset_use_random == 1) {
    delay_random();
  }
}

// 0..280 ms in 20 ms steps from the audio noise, plus a quarter of the
// preset; waited for, since a random part nobody waits for spreads nothing.
void delay_random() {
  const uint8_t r = channel_random();
  wait_for_delay_cnt(static_cast<uint16_t>((r % RANDOM_STEPS) * RANDOM_STEP_MS + preset_delay_msecs / 4u));
}
