// Clock start-up: 24 MHz from the crystal, or from the internal oscillator
// when the crystal never starts; never an endless wait.
#include <gtest/gtest.h>

#include "stm32f100.h"
#include "vm/board.h"

namespace {

TEST(SystemClock, ReachesTwentyFourMegahertz) {
  for (bool crystal_dead : {false, true}) {
    vm::power_on();
    vm::board().rcc.crystal_dead = crystal_dead;
    const vm::cycles_t start = vm::now();
    SystemInit();
    EXPECT_EQ(SystemCoreClock, 24000000u) << crystal_dead;
    EXPECT_EQ(vm::hclk_hz(), 24000000u) << crystal_dead;
    EXPECT_EQ((RCC->CFGR & RCC_CFGR_PLLSRC) != 0, !crystal_dead);
    EXPECT_EQ(RCC->CR & RCC_CR_HSEON, crystal_dead ? 0u : RCC_CR_HSEON);
    // The dead crystal costs a bounded wait, well under the watchdog period.
    EXPECT_LT(vm::now() - start, vm::ms(500)) << crystal_dead;
  }
}

}  // namespace
