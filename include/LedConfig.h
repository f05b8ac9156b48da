// Status LEDs (PC8 upper: receive carrier, PC9 bottom: anemometer) and the
// weather button input PA0. "On" means the pin is high.
#pragma once

#include <cstdint>

#include "stm32f100.h"

constexpr uint8_t BLINK_MSEC_PER_SVC_CALL = 10;
constexpr uint8_t BLINK_DURATION_MSEC = 20 * BLINK_MSEC_PER_SVC_CALL;

extern volatile uint8_t led_blinking_led1;
extern volatile uint8_t led_blinking_led2;

void led_init();
void led_service_blink();

inline void led_control_led1_upper(bool _in) { GPIOC->BSRR = _in ? GPIO_Pin_8 : (GPIO_Pin_8 << 16); }
inline void led_control_led2_bottom(bool _in) { GPIOC->BSRR = _in ? GPIO_Pin_9 : (GPIO_Pin_9 << 16); }

inline void led_flip_led1_upper() {
  GPIOC->BSRR = (GPIOC->ODR & GPIO_Pin_8) != 0 ? (GPIO_Pin_8 << 16) : GPIO_Pin_8;
}
inline void led_flip_led2_bottom() {
  GPIOC->BSRR = (GPIOC->ODR & GPIO_Pin_9) != 0 ? (GPIO_Pin_9 << 16) : GPIO_Pin_9;
}

inline void led_blink_led2_botoom() {
  led_blinking_led2 = BLINK_DURATION_MSEC;
  led_flip_led2_bottom();
}
