// Restarting DMA1 channel 7.
#include "drivers/dma_helper_functions.h"

// Stops channel 7 before loading it, as a running channel ignores a new count.
void dma_helper_start_ch7(DMA_InitTypeDef* DMA_InitStruct) {
  DMA_DeInit(DMA1_Channel7);
  DMA_Init(DMA1_Channel7, DMA_InitStruct);
  DMA1_Channel7->CCR |= DMA_CCR_EN;
  DMA1_Channel7->CCR |= DMA_CCR_TCIE;
}
