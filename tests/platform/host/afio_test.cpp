// The AFIO model as the firmware sees it: EXTI line sources, the write-only
// debug port field and the clock gate.
#include "vm/afio.h"

#include <gtest/gtest.h>

#include "stm32f100.h"

namespace {

constexpr uint32_t SWJ_CFG_JTAG_OFF = 2u << 24;
constexpr uint32_t USART1_REMAP = 1u << 2;

class Afio : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    RCC->APB2ENR = RCC_APB2ENR_AFIOEN;
  }
};

// EXTICR1..4 hold four 4-bit fields each: line 0 in EXTICR1[3:0], line 15
// in EXTICR4[15:12].
TEST_F(Afio, ExtiLineSourcesFollowTheControlRegisters) {
  AFIO->EXTICR[0] = 0x0002;  // line 0 from port C
  AFIO->EXTICR[1] = 0x0310;  // line 5 from port B, line 6 from port D
  AFIO->EXTICR[3] = 0x1000;  // line 15 from port B
  EXPECT_EQ(vm::afio().exti_source(0), 'C');
  EXPECT_EQ(vm::afio().exti_source(1), 'A');
  EXPECT_EQ(vm::afio().exti_source(5), 'B');
  EXPECT_EQ(vm::afio().exti_source(6), 'D');
  EXPECT_EQ(vm::afio().exti_source(15), 'B');
  AFIO->EXTICR[2] = 0x3333;
  EXPECT_EQ(static_cast<uint32_t>(AFIO->EXTICR[2]), 0x3333u);
  // The upper half is reserved.
  EXPECT_DEATH(AFIO->EXTICR[2] = 0xFFFF3333, "AFIO EXTICR\\[3\\] .* sets bits 0xFFFF0000");
}

TEST_F(Afio, DebugPortConfigurationIsWriteOnly) {
  AFIO->MAPR = SWJ_CFG_JTAG_OFF;
  EXPECT_EQ(static_cast<uint32_t>(AFIO->MAPR), 0u);
}

// The board's USART1 sits on PA9 and PA10 only.
TEST_F(Afio, ARemapTheBoardDoesNotModelStopsTheRun) {
  EXPECT_DEATH(AFIO->MAPR = USART1_REMAP, "AFIO MAPR .* sets bits 0x00000004");
}

TEST_F(Afio, WithoutItsClockWritesAreLost) {
  RCC->APB2ENR = 0;
  AFIO->EXTICR[0] = 0x0002;
  RCC->APB2ENR = RCC_APB2ENR_AFIOEN;
  EXPECT_EQ(static_cast<uint32_t>(AFIO->EXTICR[0]), 0u);
  EXPECT_EQ(vm::afio().exti_source(0), 'A');
}

}  // namespace
