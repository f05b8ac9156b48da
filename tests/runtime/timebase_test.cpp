// Blocking delays, LED blinks and the 5 us countdown, driven by the real
// tick and TIM2 handlers on the virtual board.
#include <gtest/gtest.h>

#include "LedConfig.h"
#include "TimerConfig.h"
#include "delay.h"
#include "it_handlers.h"
#include "stm32f100.h"
#include "support/pin_log.h"
#include "vm/board.h"

extern uint16_t preset_delay_msecs;
extern uint8_t preset_use_random;

namespace {

// The tick as main sets it up, without the rest of the station.
class TickFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    SystemInit();
    RCC->APB1ENR |= RCC_APB1ENR_TIM2EN | RCC_APB1ENR_TIM4EN | RCC_APB1ENR_TIM7EN;
    RCC->APB2ENR |= RCC_APB2ENR_IOPAEN | RCC_APB2ENR_IOPCEN;
    NVIC_PriorityGroupConfig(NVIC_PriorityGroup_4);
    ASSERT_EQ(SysTick_Config(SystemCoreClock / 100), 0u);
    NVIC_SetPriority(SysTick_IRQn, 5);
  }

  // Runs `wait` and returns how long it blocked in virtual time (ms).
  template <class F>
  double blocked_ms(F wait) {
    const vm::cycles_t start = vm::now();
    wait();
    return static_cast<double>(vm::now() - start) / vm::cycles_per_ms;
  }
};

using Delay = TickFixture;

TEST_F(Delay, FixedDelaysEndWithinOneTickOfTheirLength) {
  struct Case {
    uint16_t ms;
    double min, max;
  };
  // A load that is not a whole number of ticks is rounded up, never wrapped.
  const Case cases[] = {{0, 0, 0.01}, {10, 0, 10.01}, {1200, 1190, 1200.01}, {15, 10, 20.01}, {65535, 65520, 65530.01}};
  for (const Case& c : cases) {
    vm::run_for(vm::us(3700));  // vary the phase against the tick
    const double took = blocked_ms([&] { delay_fixed(c.ms); });
    EXPECT_GE(took, c.min) << c.ms;
    EXPECT_LE(took, c.max) << c.ms;
    EXPECT_EQ(delay_cnt, 0) << c.ms;
  }
}

TEST_F(Delay, PresetIsInFiftyMillisecondUnits) {
  delay_set(20, 0);
  EXPECT_EQ(preset_delay_msecs, 1000);
  const double took = blocked_ms([] { delay_from_preset(); });
  EXPECT_GE(took, 990);
  EXPECT_LE(took, 1000.01);
}

TEST_F(Delay, OnlyOneSwitchesTheRandomPartOn) {
  delay_set(20, 2);
  EXPECT_EQ(preset_use_random, 0);
  delay_set(20, 1);
  EXPECT_EQ(preset_use_random, 1);
  // The random part adds a quarter of the preset plus 0..280 ms.
  const double took = blocked_ms([] { delay_from_preset(); });
  EXPECT_GE(took, 990 + 250 - 10);
  EXPECT_LE(took, 1000 + 250 + 280 + 0.01);
}

using LedBlink = TickFixture;

// Start a blink now and then a few ticks later, and return the LED's changes.
std::vector<PinEvent> blink_pc9(bool start_high, int second_after_ms, vm::cycles_t* started) {
  led_init();
  led_control_led2_bottom(start_high);
  PinLog log;
  log.watch('C', 9);
  vm::run_for(vm::us(4321));
  *started = vm::now();
  led_blink_led2_botoom();
  if (second_after_ms >= 0) {
    vm::run_for(vm::ms(second_after_ms));
    led_blink_led2_botoom();
  }
  vm::run_for(vm::ms(1000));
  return log.events();
}

TEST_F(LedBlink, BlinkInvertsForAbout190msAndRestsInTheFormerState) {
  for (bool start_high : {false, true}) {
    vm::cycles_t started = 0;
    const auto events = blink_pc9(start_high, -1, &started);
    ASSERT_EQ(events.size(), 2u) << start_high;
    EXPECT_EQ(events[0].level, !start_high);
    EXPECT_LT(events[0].at - started, vm::us(1));  // at once, within a few bus cycles
    EXPECT_EQ(events[1].level, start_high);
    const double back_after = static_cast<double>(events[1].at - started) / vm::cycles_per_ms;
    EXPECT_GE(back_after, 180);
    EXPECT_LE(back_after, 190.01);
    EXPECT_EQ(led_blinking_led2, 0);
  }
}

TEST_F(LedBlink, SecondRequestRestartsAndLeavesTheLedInverted) {
  vm::cycles_t started = 0;
  const auto events = blink_pc9(false, 50, &started);
  // on at the first start, off at the second, on again 190 ms after that.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].level);
  EXPECT_FALSE(events[1].level);
  EXPECT_TRUE(events[2].level);
  EXPECT_TRUE(vm::board().gpio('C').level(9));
}

using Delay5us = TickFixture;

TEST_F(Delay5us, CountsDownAtTwoHundredKilohertzAndStopsAtZero) {
  TimerConfig();
  NVIC_DisableIRQ(TIM7_IRQn);  // no modem here to take the samples
  NVIC_SetPriority(TIM2_IRQn, 1);
  delay_5us = 100;
  TIM2->CR1 |= TIM_CR1_CEN;
  vm::run_for(vm::us(99 * 5));
  EXPECT_GT(delay_5us, 0);
  vm::run_for(vm::us(2 * 5));
  EXPECT_EQ(delay_5us, 0);
  vm::run_for(vm::us(100));
  EXPECT_EQ(delay_5us, 0);
}

}  // namespace
