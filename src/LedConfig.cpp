#include "LedConfig.h"

volatile uint8_t led_blinking_led1 = 0;
volatile uint8_t led_blinking_led2 = 0;

void led_init() {
  GPIO_InitTypeDef init{};
  init.GPIO_Mode = GPIO_Mode_Out_PP;
  init.GPIO_Speed = GPIO_Speed_50MHz;
  init.GPIO_Pin = GPIO_Pin_9;
  GPIO_Init(GPIOC, &init);
  init.GPIO_Pin = GPIO_Pin_8;
  GPIO_Init(GPIOC, &init);
  GPIO_SetBits(GPIOC, GPIO_Pin_8 | GPIO_Pin_9);

  init.GPIO_Mode = GPIO_Mode_IN_FLOATING;
  init.GPIO_Pin = GPIO_Pin_0;
  GPIO_Init(GPIOA, &init);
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
