// External interrupt lines and their pin sources.
#include "stm32f100.h"

void GPIO_EXTILineConfig(uint8_t port_source, uint8_t pin_source) {
  // Four lines share a register: pin source 13 uses EXTICR[3], field 1.
  reg32& cr = AFIO->EXTICR[pin_source >> 2];
  const uint32_t shift = (pin_source & 3u) * AFIO_EXTICR_FIELD_BITS;
  cr = (cr & ~(0xFu << shift)) | (static_cast<uint32_t>(port_source & 0xFu) << shift);
}

// With no line selected, passing these defaults straight to EXTI_Init changes no mask.
void EXTI_StructInit(EXTI_InitTypeDef* init) {
  init->EXTI_Line = 0;
  init->EXTI_Mode = EXTI_Mode_Interrupt;
  init->EXTI_Trigger = EXTI_Trigger_Falling;
  init->EXTI_LineCmd = DISABLE;
}

void EXTI_Init(const EXTI_InitTypeDef* init) {
  const uint32_t lines = init->EXTI_Line;
  reg32& mask = init->EXTI_Mode == EXTI_Mode_Event ? EXTI->EMR : EXTI->IMR;
  // Disabling clears only the mask of the given mode; the edge selection and the other mode's mask
  // stay as they are.
  if (init->EXTI_LineCmd == DISABLE) {
    mask &= ~lines;
    return;
  }
  // The other mode's mask off first, so the line never serves both.
  (init->EXTI_Mode == EXTI_Mode_Event ? EXTI->IMR : EXTI->EMR) &= ~lines;
  mask |= lines;
  // Each edge is tested on its own, so both can be armed together, and an edge not asked for is
  // switched off.
  if ((init->EXTI_Trigger & EXTI_Trigger_Rising) != 0) {
    EXTI->RTSR |= lines;
  } else {
    EXTI->RTSR &= ~lines;
  }
  if ((init->EXTI_Trigger & EXTI_Trigger_Falling) != 0) {
    EXTI->FTSR |= lines;
  } else {
    EXTI->FTSR &= ~lines;
  }
}
