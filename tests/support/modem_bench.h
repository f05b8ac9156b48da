// The modem on a powered board: PTT pin and tone clock set up, a fresh modem
// context; the tone interrupt is not running until a transmission starts it.
#pragma once

#include "aprs/afsk.h"
#include "aprs/audio_io.h"
#include "main.h"
#include "stm32f100.h"
#include "vm/vm.h"

inline void modem_bench_bring_up() {
  vm::power_on();
  RCC->APB2ENR = RCC_APB2ENR_IOPCEN;
  RCC->APB1ENR = RCC_APB1ENR_TIM4EN;
  DA_Init();
  AFSK_Init(&main_afsk);
}
