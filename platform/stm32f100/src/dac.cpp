// DAC operations.
#include "stm32f100.h"

namespace {
constexpr uint32_t CHANNEL_FIELD = 0xFFFF;
}

void DAC_Init(uint32_t channel, const DAC_InitTypeDef* init) {
  // The channel argument is a bit offset into CR, not an index. The settings are laid out as for
  // channel 1 and shifted into place, so the other channel's half stays as it was.
  const uint32_t config = init->DAC_Trigger | init->DAC_WaveGeneration | init->DAC_OutputBuffer;
  // Everything but the enable bit of the channel is replaced.
  const uint32_t field = (CHANNEL_FIELD & ~DAC_CR_EN1) << channel;
  DAC->CR = (DAC->CR & ~field) | (config << channel);
}

void DAC_Cmd(uint32_t channel, FunctionalState state) {
  if (state == ENABLE) {
    DAC->CR |= DAC_CR_EN1 << channel;
  } else {
    DAC->CR &= ~(DAC_CR_EN1 << channel);
  }
}

void DAC_SetChannel1Data8R(uint8_t data) { DAC->DHR8R1 = data; }

void DAC_SoftwareTriggerCmd(uint32_t channel, FunctionalState state) {
  // SWTRIGR has one bit per channel, so the offset is divided back to an index: 0 gives bit 0,
  // DAC_CR_CH2_SHIFT gives bit 1.
  const uint32_t bit = DAC_SWTRIGR_SWTRIG1 << (channel / DAC_CR_CH2_SHIFT);
  if (state == ENABLE) {
    DAC->SWTRIGR |= bit;
  } else {
    DAC->SWTRIGR &= ~bit;
  }
}
