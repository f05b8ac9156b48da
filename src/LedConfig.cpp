#include "LedConfig.h"

volatile uint8_t led_blinking_led1 = 0;
volatile uint8_t led_blinking_led2 = 0;

namespace {
constexpr const board_pin_t& LED_UPPER = board_pin(BOARD_LED_UPPER);
constexpr const board_pin_t& LED_BOTTOM = board_pin(BOARD_LED_BOTTOM);
static_assert(LED_UPPER.active == BOARD_ACTIVE_HIGH && LED_BOTTOM.active == BOARD_ACTIVE_HIGH,
              "led_init lights both LEDs with one write of their set bits");
}  // namespace

void led_init() {
  board_pin_configure(LED_BOTTOM);
  board_pin_configure(LED_UPPER);
  // Lit together, with one write, until start-up has finished.
  board_gpio(LED_UPPER)->BSRR = board_pin_mask(LED_UPPER) | board_pin_mask(LED_BOTTOM);

  board_pin_configure(board_pin(BOARD_WX_BUTTON));
}

// Every tick: a blink inverts the LED when started and inverts it back when
// its counter passes 10 ms, 190 ms later.
void led_service_blink() {
  if (led_blinking_led1 != 0) {
    led_blinking_led1 = static_cast<uint8_t>(led_blinking_led1 - BLINK_MSEC_PER_SVC_CALL);
  }
  if (led_blinking_led2 != 0) {
    led_blinking_led2 = static_cast<uint8_t>(led_blinking_led2 - BLINK_MSEC_PER_SVC_CALL);
  }
  if (led_blinking_led1 == BLINK_MSEC_PER_SVC_CALL) {
    led_flip_led1_upper();
  }
  if (led_blinking_led2 == BLINK_MSEC_PER_SVC_CALL) {
    led_flip_led2_bottom();
  }
}
