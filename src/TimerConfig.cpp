/*
 * Gives three up-counting timers their periods and update interrupts, all from a 24 MHz clock.
 */
#include "TimerConfig.h"

#include "stm32f100.h"

namespace {
// Update rate = 24 MHz / (PSC + 1) / (ARR + 1).
constexpr uint32_t TIM2_ARR_5US = 119;      // 200 kHz
constexpr uint32_t TIM4_ARR_9600HZ = 2499;  // tone samples
// 24 MHz / 625 is exactly 38400 Hz.
constexpr uint32_t TIM7_ARR_38400HZ = 624;  // audio samples

void setup_up_counter(TIM_TypeDef* tim, uint32_t reload) {
  tim->PSC = 0;
  tim->ARR = reload;
  tim->CR1 &= ~TIM_CR1_DIR;
}
}  // namespace

void TimerConfig() {
  setup_up_counter(TIM2, TIM2_ARR_5US);
  TIM2->DIER |= TIM_DIER_UIE;
  NVIC_EnableIRQ(TIM2_IRQn);

  setup_up_counter(TIM4, TIM4_ARR_9600HZ);
  TIM4->DIER |= TIM_DIER_UIE;
  NVIC_EnableIRQ(TIM4_IRQn);

  setup_up_counter(TIM7, TIM7_ARR_38400HZ);
  // Only TIM7 starts counting here; TIM2 and TIM4 keep their CEN bit as it was.
  TIM7->CR1 |= TIM_CR1_CEN;
  TIM7->DIER |= TIM_DIER_UIE;
  NVIC_EnableIRQ(TIM7_IRQn);
}
