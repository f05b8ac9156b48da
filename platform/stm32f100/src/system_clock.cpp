// Clock start-up, run before main: 24 MHz from the 8 MHz crystal through the
// PLL. Every wait on a ready flag is bounded; a crystal that never starts
// falls back to the internal 8 MHz oscillator (HSI / 2 x 6, still 24 MHz), and
// a PLL that never locks leaves the core on HSI at 8 MHz.
#include "stm32f100.h"

uint32_t SystemCoreClock = 8000000;

namespace {

// HSE start-up is specified at a few ms at most; at 8 MHz HSI one poll costs
// several cycles, so this bound is comfortably above 10 ms.
constexpr uint32_t HSE_STARTUP_POLLS = 0x5000;
constexpr uint32_t PLL_LOCK_POLLS = 0x5000;
constexpr uint32_t SWITCH_POLLS = 0x1000;

bool wait_for(const reg32& reg, uint32_t mask, uint32_t value, uint32_t polls) {
  for (uint32_t i = 0; i < polls; ++i) {
    if ((reg & mask) == value) {
      return true;
    }
    platform_wait();
  }
  return false;
}

}  // namespace

extern "C" void SystemInit() {
  // Back to the reset configuration: HSI on, running from HSI, PLL off.
  RCC->CR |= RCC_CR_HSION;
  RCC->CFGR = 0;
  RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_PLLON);
  RCC->CIR = 0x009F0000;  // clear every ready flag, no clock interrupts
  SystemCoreClock = 8000000;

  RCC->CR |= RCC_CR_HSEON;
  const bool crystal = wait_for(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY, HSE_STARTUP_POLLS);
  uint32_t pll;
  if (crystal) {
    RCC->CFGR2 = 0;  // PREDIV1 = 1
    pll = RCC_CFGR_PLLSRC | RCC_CFGR_PLLMUL3;  // 8 MHz x 3
  } else {
    RCC->CR &= ~RCC_CR_HSEON;
    pll = RCC_CFGR_PLLMUL6;  // HSI / 2 x 6
  }
  // AHB, APB1 and APB2 undivided; ADC clock = PCLK2 / 2 = 12 MHz (limit 12 MHz).
  RCC->CFGR = pll | RCC_CFGR_ADCPRE_DIV2;
  RCC->CR |= RCC_CR_PLLON;
  if (!wait_for(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, PLL_LOCK_POLLS)) {
    RCC->CR &= ~RCC_CR_PLLON;
    RCC->CR &= ~RCC_CR_HSEON;
    return;  // stay on HSI, 8 MHz
  }
  RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW_MASK) | RCC_CFGR_SW_PLL;
  if (wait_for(RCC->CFGR, RCC_CFGR_SWS_MASK, RCC_CFGR_SW_PLL << RCC_CFGR_SWS_SHIFT, SWITCH_POLLS)) {
    SystemCoreClock = CORE_CLOCK_HZ;
  }
}
