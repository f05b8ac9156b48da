// A running timer's updates: each at the cycle its period ends, the period
// worked out again when the clock changes under it, and one pulse only in
// one-pulse mode.
#include <gtest/gtest.h>

#include "stm32f100.h"
#include "vm/timer.h"

namespace {

constexpr vm::cycles_t PERIOD_24MHZ = 1000;  // ARR 999, no prescaler
constexpr vm::cycles_t PERIOD_8MHZ = 3000;

class Tim7 : public ::testing::Test {
 protected:
  // TIM7 counting at 24 MHz, started with `cr1`; returns the start's cycle.
  vm::cycles_t start(uint32_t cr1) {
    vm::power_on();
    SystemInit();  // 24 MHz
    RCC->APB1ENR |= RCC_APB1ENR_TIM7EN;
    TIM7->PSC = 0;
    TIM7->ARR = PERIOD_24MHZ - 1;
    TIM7->CR1 = cr1;
    return vm::now() - vm::ACCESS_CYCLES;
  }
  static uint64_t updates_at(vm::cycles_t at) {
    vm::run_until(at);
    return vm::tim7().updates();
  }
};

TEST_F(Tim7, AClockChangeTakesEffectFromTheNextPeriod) {
  const vm::cycles_t t0 = start(TIM_CR1_CEN);
  ASSERT_EQ(updates_at(t0 + 5 * PERIOD_24MHZ + PERIOD_24MHZ / 2), 5u);
  RCC->CFGR = RCC->CFGR & ~RCC_CFGR_SW_MASK;  // back to the 8 MHz HSI
  // The period under way ends as it began; the ones after it count 8 MHz clocks.
  const vm::cycles_t sixth = t0 + 6 * PERIOD_24MHZ;
  EXPECT_EQ(updates_at(sixth - 1), 5u);
  EXPECT_EQ(updates_at(sixth), 6u);
  EXPECT_EQ(updates_at(sixth + PERIOD_8MHZ - 1), 6u);
  EXPECT_EQ(updates_at(sixth + PERIOD_8MHZ), 7u);
  EXPECT_EQ(updates_at(sixth + 2 * PERIOD_8MHZ), 8u);
}

TEST_F(Tim7, OnePulseModeStopsAtTheFirstUpdate) {
  const vm::cycles_t t0 = start(TIM_CR1_CEN | TIM_CR1_OPM);
  EXPECT_EQ(updates_at(t0 + PERIOD_24MHZ), 1u);
  EXPECT_FALSE(vm::tim7().running());
  EXPECT_EQ(updates_at(t0 + 10 * PERIOD_24MHZ), 1u);
}

}  // namespace
