// Clock start-up, run before main: 24 MHz from the 8 MHz crystal through the
// PLL. Every wait on a ready flag is bounded in time; a crystal that never
// starts falls back to the internal 8 MHz oscillator (HSI / 2 x 6, still
// 24 MHz), and a PLL that never locks leaves the core on HSI at 8 MHz.
#include "stm32f100.h"

uint32_t SystemCoreClock = 8000000;

namespace {

constexpr uint32_t HSI_HZ = 8000000;
// LSIRDYC, LSERDYC, HSIRDYC, HSERDYC, PLLRDYC (bits 20:16) and CSSC (bit 23).
constexpr uint32_t RCC_CIR_CLEAR_FLAGS = 0x009F0000;

// Bounds in microseconds. The crystal typically starts within 2 ms, the PLL
// locks within 200 us and the switch takes a few clock cycles.
constexpr uint32_t HSE_STARTUP_US = 20000;
constexpr uint32_t PLL_LOCK_US = 2000;
constexpr uint32_t SWITCH_US = 1000;

// SysTick, which main claims for the tick later, times the waits: it counts
// the core clock / 8 down once from the bound and raises COUNTFLAG at zero.
// On HSI that is 1 MHz; after the switch to the PLL the count runs three times
// faster, which only shortens the last bound.
constexpr uint32_t TIMEOUT_COUNTS_PER_US = HSI_HZ / 8 / 1000000;
static_assert(HSE_STARTUP_US * TIMEOUT_COUNTS_PER_US - 1u <= SysTick_LOAD_RELOAD_MASK);

// True once `reg & mask` reads `value`; false when `bound_us` ran out first.
bool system_clock_wait_for(const reg32& reg, uint32_t mask, uint32_t value, uint32_t bound_us) {
  SysTick->CTRL = 0;
  SysTick->LOAD = bound_us * TIMEOUT_COUNTS_PER_US - 1u;
  SysTick->VAL = 0;  // clears the counter and COUNTFLAG
  SysTick->CTRL = SysTick_CTRL_ENABLE;  // core clock / 8, no interrupt
  bool reached = false;
  for (;;) {
    if ((reg & mask) == value) {
      reached = true;
      break;
    }
    if ((SysTick->CTRL & SysTick_CTRL_COUNTFLAG) != 0) {
      break;
    }
    platform_wait();
  }
  // Back to the reset state, so main finds SysTick as the chip leaves it.
  SysTick->CTRL = 0;
  SysTick->LOAD = 0;
  SysTick->VAL = 0;
  return reached;
}

}  // namespace

extern "C" void SystemInit() {
  // Back to the reset configuration: HSI on, running from HSI, PLL off.
  RCC->CR |= RCC_CR_HSION;
  RCC->CFGR = 0;
  RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_PLLON);
  RCC->CIR = RCC_CIR_CLEAR_FLAGS;  // no clock interrupts
  SystemCoreClock = HSI_HZ;

  RCC->CR |= RCC_CR_HSEON;
  const bool crystal = system_clock_wait_for(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY, HSE_STARTUP_US);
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
  if (!system_clock_wait_for(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, PLL_LOCK_US)) {
    RCC->CR &= ~RCC_CR_PLLON;
    RCC->CR &= ~RCC_CR_HSEON;
    return;  // stay on HSI, 8 MHz
  }
  RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW_MASK) | RCC_CFGR_SW_PLL;
  if (system_clock_wait_for(RCC->CFGR, RCC_CFGR_SWS_MASK, RCC_CFGR_SW_PLL << RCC_CFGR_SWS_SHIFT,
                            SWITCH_US)) {
    SystemCoreClock = CORE_CLOCK_HZ;
  }
}
