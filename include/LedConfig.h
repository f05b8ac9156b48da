// Status LEDs (upper: receive carrier, bottom: anemometer) and the weather
// button input.
#pragma once

#include <cstdint>

#include "board_pins.h"

constexpr uint8_t BLINK_MSEC_PER_SVC_CALL = 10;
// 20 calls of 10 ms make 200 ms, which still fits the uint8_t countdowns led_blinking_led1 and
// led_blinking_led2; 25 calls (250 ms) is the most that would.
constexpr uint8_t BLINK_DURATION_MSEC = 20 * BLINK_MSEC_PER_SVC_CALL;

extern volatile uint8_t led_blinking_led1;
extern volatile uint8_t led_blinking_led2;

void led_init();
void led_service_blink();

inline void led_control_led1_upper(bool _in) { board_pin_write(board_pin(BOARD_LED_UPPER), _in); }
inline void led_control_led2_bottom(bool _in) { board_pin_write(board_pin(BOARD_LED_BOTTOM), _in); }

inline void led_flip_led1_upper() { board_pin_toggle(board_pin(BOARD_LED_UPPER)); }
inline void led_flip_led2_bottom() { board_pin_toggle(board_pin(BOARD_LED_BOTTOM)); }

// Reloads the countdown on every call, but toggles rather than switches on: a second call turns
// the LED back.
inline void led_blink_led2_botoom() {
  led_blinking_led2 = BLINK_DURATION_MSEC;
  led_flip_led2_bottom();
}
