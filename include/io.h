// Open-collector output on PA11, the toggled output PA12 and the
// weather-to-host button on PA0.
#pragma once

#include <cstdint>

#include "stm32f100.h"

void io_oc_init();
// Drives PA11 high: the open-collector stage conducts (output low).
void io_oc_output_low();

// Through BSRR, not a write of ODR: an interrupt that drives another PA pin
// (the RS-485 enable on PA8) between the read and the write would be undone.
inline void io_pa12_invert() {
  GPIOA->BSRR = (GPIOA->ODR & GPIO_Pin_12) != 0 ? (GPIO_Pin_12 << 16) : GPIO_Pin_12;
}

// 1 from a press until the button is released: one report per press.
extern uint8_t button_inhibit;
// While PA0 is high: sends one weather frame to the host per press, unless
// the station is transmitting (that press is lost).
void button_held();
// Main loop, every pass; the pin is read inline, so an idle pass costs no
// call.
inline void button_weather_to_host() {
  if ((GPIOA->IDR & GPIO_Pin_0) != 0) {
    button_held();
  } else {
    button_inhibit = 0;
  }
}
