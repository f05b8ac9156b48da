// Tone output and PTT.
#include "aprs/tone_output.h"

#include "stm32f100.h"

namespace {
// Holds the DAC at a rest level and switches transmission by driving the PTT pin and timer 4
// together.
constexpr uint8_t DAC_REST_LEVEL = 10;
}

void DACStartConfig() {
  RCC->APB1ENR |= RCC_APB1ENR_DACEN;
  const DAC_InitTypeDef init{DAC_Trigger_Software, DAC_WaveGeneration_None, DAC_OutputBuffer_Enable};
  DAC_Init(DAC_Channel_1, &init);
  DAC_Cmd(DAC_Channel_1, ENABLE);
  DAC_SetChannel1Data8R(DAC_REST_LEVEL);
  // With software triggering, the level written above reaches the output only on this trigger.
  DAC_SoftwareTriggerCmd(DAC_Channel_1, ENABLE);
}

void DA_Start() {
  GPIO_SetBits(GPIOC, GPIO_Pin_3);  // PTT: transmit
  TIM4->CR1 |= TIM_CR1_CEN;
}

void DA_Stop() {
  GPIO_ResetBits(GPIOC, GPIO_Pin_3);
  TIM4->CR1 &= ~TIM_CR1_CEN;
}
