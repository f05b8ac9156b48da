// Independent watchdog and debug-freeze operations.
#include "stm32f100.h"

// PR and RLR accept writes only after the unlock key has gone through here, so call this before
// setting prescaler or reload. Starting or reloading locks them again.
void IWDG_WriteAccessCmd(uint16_t access) { IWDG->KR = access; }
void IWDG_SetPrescaler(uint8_t prescaler) { IWDG->PR = prescaler & IWDG_PR_MASK; }
void IWDG_SetReload(uint16_t reload) { IWDG->RLR = reload & IWDG_RLR_MASK; }
void IWDG_Enable() { IWDG->KR = IWDG_KR_START; }
void IWDG_ReloadCounter() { IWDG->KR = IWDG_KR_RELOAD; }

void DBGMCU_Config(uint32_t periph_bits, FunctionalState state) {
  if (state == ENABLE) {
    DBGMCU->CR |= periph_bits;
  } else {
    DBGMCU->CR &= ~periph_bits;
  }
}
