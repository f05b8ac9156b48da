// The chip models behind the anemometer: TIM17 capturing PB9 edges with a
// DMA request per capture, DMA1 channel 7 counting its transfers down in
// normal and circular mode with its flags and interrupt, and TIM3 counting
// edges on ETR.
#include <gtest/gtest.h>

#include "stm32f100.h"
#include "vm/board.h"
#include "vm/dma.h"
#include "vm/gpio.h"
#include "vm/timer.h"

namespace {

// Each test calls enable() once to arm the channel, then pulse_at() for its edges. The timer
// counts milliseconds from `start`, so a captured value can be compared directly with the time
// passed to pulse_at().
class CaptureDma : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    SystemInit();  // 24 MHz
    RCC->APB2ENR |= RCC_APB2ENR_TIM17EN | RCC_APB2ENR_IOPBEN;
    RCC->AHBENR |= RCC_AHBENR_DMA1EN;
    // The divider is PSC + 1: 24 MHz / 24000 gives 1 kHz.
    TIM17->PSC = 23999;  // 1 ms counts
    TIM17->ARR = 60000;
    TIM17->CCMR1 = TIM_CCMR1_CC1S_TI1;
    TIM17->CCER = TIM_CCER_CC1E;
    TIM17->DIER = TIM_DIER_CC1DE;
    TIM17->CR1 = TIM_CR1_CEN;
    start = vm::now();  // the counter's zero
    DMA1_Channel7->CPAR = cpu_bus_address(&TIM17->CCR1);
    DMA1_Channel7->CMAR = cpu_bus_address(times);
    // One less than `times` holds, so a transfer too many would land in times[3] and be seen
    // there.
    DMA1_Channel7->CNDTR = 3;
  }
  // Times are absolute, counted from `start`, and must ascend within a test. The pin stays high
  // for 1 ms, so pulse_at(100) rises at count 100 and falls at 101.
  void pulse_at(uint64_t ms) {
    vm::run_until(start + vm::ms(ms));
    vm::board().gpio('B').drive(9, true);
    vm::run_for(vm::ms(1));
    vm::board().gpio('B').drive(9, false);
  }
  // Sets EN together with the rest of the configuration; addresses and count must already be in
  // place, as SetUp leaves them.
  void enable(uint32_t mode) {
    DMA1_Channel7->CCR = DMA_CCR_MINC | DMA_DIR_PeripheralSRC | DMA_PeripheralDataSize_HalfWord |
                         DMA_MemoryDataSize_HalfWord | DMA_CCR_TCIE | mode | DMA_CCR_EN;
  }
  uint16_t times[4] = {};
  vm::cycles_t start = 0;
};

TEST_F(CaptureDma, NormalModeStopsAfterItsCount) {
  enable(DMA_Mode_Normal);
  for (const uint64_t ms : {100, 250, 400, 700}) {
    pulse_at(ms);
  }
  EXPECT_EQ(times[0], 100);
  EXPECT_EQ(times[1], 250);
  EXPECT_EQ(times[2], 400);
  EXPECT_EQ(times[3], 0) << "no fourth transfer";
  EXPECT_EQ(DMA1_Channel7->CNDTR.cell, 0u);
  EXPECT_NE(DMA1->ISR.cell & DMA1_IT_TC7, 0u);
  EXPECT_TRUE(vm::is_pending(DMA1_Channel7_IRQn));
  EXPECT_EQ(vm::tim17().captures(), 4u);
  // A DMA read of CCR1 clears CC1IF; with the count used up nobody reads the capture at 700, so
  // its flag stays.
  EXPECT_EQ(TIM17->SR.cell & TIM_SR_CC1IF, TIM_SR_CC1IF) << "the fourth capture was not read";
  DMA1->IFCR = DMA1_IT_GL7;  // the global flag's clear takes all four
  EXPECT_EQ(DMA1->ISR.cell, 0u);
}

TEST_F(CaptureDma, CircularModeWrapsToTheStart) {
  enable(DMA_Mode_Circular);
  for (const uint64_t ms : {100, 250, 400, 700}) {
    pulse_at(ms);
  }
  EXPECT_EQ(times[0], 700);
  EXPECT_EQ(times[1], 250);
  // The third transfer reloads the count to 3 and the address to times[0]; the fourth overwrites
  // 100 with 700 and leaves 2.
  EXPECT_EQ(DMA1_Channel7->CNDTR.cell, 2u);
  EXPECT_EQ(vm::dma1().transfers(7), 4u);
}

TEST_F(CaptureDma, FallingEdgesWhenThePolarityIsInverted) {
  TIM17->CCER = TIM_CCER_CC1E | TIM_CCER_CC1P;
  enable(DMA_Mode_Normal);
  pulse_at(100);
  EXPECT_EQ(times[0], 101);
}

TEST(EtrCount, CountsTheEdgesOfTheSignalWhileRunning) {
  vm::power_on();
  RCC->APB1ENR |= RCC_APB1ENR_TIM3EN;
  const vm::cycles_t t0 = vm::now();
  // The source returns the running total of edges up to cycle `at`, not single edges. Rising edges
  // are one ahead because the first falls on t0 itself.
  vm::tim3().connect_etr([t0](vm::cycles_t at, bool falling) {
    return static_cast<uint64_t>((at - t0) * 5000 / vm::CORE_HZ) + (falling ? 0 : 1);  // 5 kHz
  });
  TIM3->ARR = 0xFFFF;
  TIM3->SMCR = TIM_SMCR_ECE | TIM_SMCR_ETP;
  TIM3->CR1 = TIM_CR1_CEN;
  vm::run_for(vm::ms(1000));
  TIM3->CR1 = 0;
  const uint32_t counted = TIM3->CNT;
  EXPECT_NEAR(counted, 5000u, 1u);
  // The signal goes on for another 2500 edges here, none of which may be counted.
  vm::run_for(vm::ms(500));
  EXPECT_EQ(static_cast<uint32_t>(TIM3->CNT), counted) << "stopped, it holds";
  TIM3->CNT = 0;
  TIM3->CR1 = TIM_CR1_CEN;
  vm::run_for(vm::ms(200));
  EXPECT_NEAR(static_cast<uint32_t>(TIM3->CNT), 1000u, 1u);
  vm::tim3().connect_etr({});
}

}  // namespace
