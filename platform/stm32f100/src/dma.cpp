// DMA1 channel operations.
#include "stm32f100.h"

void DMA_StructInit(DMA_InitTypeDef* init) { *init = DMA_InitTypeDef{}; }

void DMA_DeInit(DMA_Channel_TypeDef* channel) {
  // The channel is stopped before the rest is cleared, because the count and address registers
  // must not be written while it is enabled.
  channel->CCR &= ~DMA_CCR_EN;
  channel->CCR = 0;
  channel->CNDTR = 0;
  channel->CPAR = 0;
  channel->CMAR = 0;
  // Flag groups are numbered from 1: the pointer difference for CH[2] is 2, so n is 3.
  const auto n = static_cast<unsigned>(channel - &DMA1->CH[0]) + 1u;
  DMA1->IFCR = DMA_ISR_CHANNEL_FLAGS << dma_flags_shift(n);
}

void DMA_Init(DMA_Channel_TypeDef* channel, const DMA_InitTypeDef* init) {
  const uint32_t ccr = init->DMA_DIR | init->DMA_PeripheralInc | init->DMA_MemoryInc | init->DMA_PeripheralDataSize |
                       init->DMA_MemoryDataSize | init->DMA_Mode | init->DMA_Priority | init->DMA_M2M;
  // Enable and interrupt bits in the init values are dropped, so this call cannot start a transfer
  // by itself.
  channel->CCR = (channel->CCR & ~DMA_CCR_MASK) | (ccr & DMA_CCR_MASK & ~(DMA_CCR_EN | DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_TEIE));
  channel->CNDTR = init->DMA_BufferSize;
  channel->CPAR = init->DMA_PeripheralBaseAddr;
  channel->CMAR = init->DMA_MemoryBaseAddr;
}

void DMA_ClearITPendingBit(uint32_t flags) { DMA1->IFCR = flags; }
