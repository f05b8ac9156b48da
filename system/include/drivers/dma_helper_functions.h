// Restarting DMA1 channel 7 from a stored set-up.
#pragma once

#include "stm32f100.h"

// De-initialises channel 7, initialises it from `DMA_InitStruct`, then
// enables it and, after that, its transfer-complete interrupt.
void dma_helper_start_ch7(DMA_InitTypeDef* DMA_InitStruct);
