// The EXTI model: edges on the pin AFIO selects pend their line and raise the
// line's interrupt while unmasked; writing 1 clears; the software trigger
// pends like an edge.
#include "vm/exti.h"

#include <gtest/gtest.h>

#include "stm32f100.h"
#include "vm/board.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

constexpr uint32_t LINE5 = 1u << 5;
constexpr uint32_t AFIO_EXTICR2_EXTI5_PB = 1u << 4;

class Exti : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    RCC->APB2ENR = RCC_APB2ENR_AFIOEN | RCC_APB2ENR_IOPAEN | RCC_APB2ENR_IOPBEN;
    AFIO->EXTICR[1] = AFIO_EXTICR2_EXTI5_PB;
    EXTI->IMR = LINE5;
  }
  static uint32_t pending() { return EXTI->PR; }
};

struct Edge {
  const char* name;
  bool rising, falling;  // triggers selected
  bool pends_on_rise, pends_on_fall;
};


class ExtiEdges : public Exti, public ::testing::WithParamInterface<Edge> {};

TEST_P(ExtiEdges, SelectedEdgesPendTheLineAndRaiseItsInterrupt) {
  const Edge& e = GetParam();
  EXTI->RTSR = e.rising ? LINE5 : 0u;
  EXTI->FTSR = e.falling ? LINE5 : 0u;
  vm::board().gpio('B').drive(5, true);
  EXPECT_EQ(pending() == LINE5, e.pends_on_rise);
  EXPECT_EQ(vm::is_pending(EXTI9_5_IRQn), e.pends_on_rise);
  EXTI->PR = LINE5;
  EXPECT_EQ(pending(), 0u);
  vm::board().gpio('B').drive(5, false);
  EXPECT_EQ(pending() == LINE5, e.pends_on_fall);
  EXTI->PR = LINE5;
  // The NVIC latches its own pending bit, so clearing PR alone does not drop it. PR goes first,
  // since a line still high would pend the interrupt again.
  NVIC_ClearPendingIRQ(EXTI9_5_IRQn);
  EXPECT_FALSE(vm::is_pending(EXTI9_5_IRQn)) << "the line drops once the pending bit is cleared";
}

INSTANTIATE_TEST_SUITE_P(Triggers, ExtiEdges,
                         ::testing::Values(Edge{"rising", true, false, true, false},
                                           Edge{"falling", false, true, false, true},
                                           Edge{"both", true, true, true, true},
                                           Edge{"none", false, false, false, false}),
                         case_name);

TEST_F(Exti, OnlyThePortAfioSelectsDrivesTheLine) {
  EXTI->RTSR = LINE5;
  vm::board().gpio('A').drive(5, true);
  EXPECT_EQ(pending(), 0u);
  vm::board().gpio('B').drive(5, true);
  EXPECT_EQ(pending(), LINE5);
}

TEST_F(Exti, MaskedLineDoesNotPend) {
  EXTI->IMR = 0;
  EXTI->RTSR = LINE5;
  vm::board().gpio('B').drive(5, true);
  EXPECT_EQ(pending(), 0u);
  EXPECT_FALSE(vm::is_pending(EXTI9_5_IRQn));
}

TEST_F(Exti, SoftwareTriggerPendsUntilCleared) {
  EXTI->SWIER = LINE5;
  EXPECT_EQ(pending(), LINE5);
  EXPECT_EQ(static_cast<uint32_t>(EXTI->SWIER), LINE5);
  EXTI->PR = LINE5;
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(static_cast<uint32_t>(EXTI->SWIER), 0u);
}

}  // namespace
