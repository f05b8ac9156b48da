// Clock start-up on the virtual board: 24 MHz with and without the crystal,
// waits bounded in time, SysTick handed to main in its reset state.
#include <gtest/gtest.h>

#include "stm32f100.h"
#include "vm/board.h"
#include "vm/rcc.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

struct ClockCase {
  const char* name;
  bool crystal_dead;
  bool pll_from_crystal;
  vm::cycles_t min_start_up;  // virtual time SystemInit may take
  vm::cycles_t max_start_up;
};

class SystemClock : public ::testing::TestWithParam<ClockCase> {
 protected:
  void SetUp() override {
    vm::power_on();
    vm::rcc().crystal_dead = GetParam().crystal_dead;
  }
};

TEST_P(SystemClock, RunsAt24MHzWithinItsBound) {
  const ClockCase c = GetParam();
  const vm::cycles_t start = vm::now();
  SystemInit();
  const vm::cycles_t took = vm::now() - start;

  EXPECT_EQ(SystemCoreClock, CORE_CLOCK_HZ);
  EXPECT_EQ(vm::hclk_hz(), CORE_CLOCK_HZ);
  EXPECT_EQ((RCC->CFGR & RCC_CFGR_SWS_MASK) >> RCC_CFGR_SWS_SHIFT, RCC_CFGR_SW_PLL);
  EXPECT_EQ((RCC->CFGR & RCC_CFGR_PLLSRC) != 0, c.pll_from_crystal);
  EXPECT_EQ((RCC->CR & RCC_CR_HSEON) != 0, c.pll_from_crystal);
  EXPECT_GE(took, c.min_start_up);
  EXPECT_LE(took, c.max_start_up);
}

TEST_P(SystemClock, LeavesSysTickInItsResetState) {
  SystemInit();
  EXPECT_EQ(static_cast<uint32_t>(SysTick->CTRL), 0u);
  EXPECT_EQ(static_cast<uint32_t>(SysTick->LOAD), 0u);
  EXPECT_EQ(static_cast<uint32_t>(SysTick->VAL), 0u);
}

// A working crystal starts in 2 ms and the PLL locks in 200 us on the board;
// a dead one costs exactly the 20 ms bound before the fall-back to HSI.
INSTANTIATE_TEST_SUITE_P(
    Crystal, SystemClock,
    ::testing::Values(ClockCase{"Good", false, true, vm::us(2200), vm::us(2400)},
                      ClockCase{"Dead", true, false, vm::us(20200), vm::us(20400)}),
    case_name);

}  // namespace
