// Interrupt arbitration of the virtual core: priorities, nesting, enable and
// level-triggered lines. Three vectors the station never uses serve as probes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stm32f100.h"
#include "vm/board.h"

namespace {
// Handlers take no arguments, so they and the tests meet in these globals: the tests choose what
// WWDG pends from inside, and each handler appends to the trace.
std::vector<std::string> g_trace;
IRQn_Type g_pend_inside = WWDG_IRQn;
// One-shot: the WWDG handler clears it before pending, so only its first run pends anything.
bool g_pend_something = false;

// Zeros written to ISPR change nothing, so other pending interrupts stay. Word 0 covers interrupts
// 0 to 31. If the interrupt is enabled and may run, its handler has finished by the time this
// returns.
void pend(IRQn_Type irq) { NVIC->ISPR[0] = 1u << irq; }
}  // namespace

// The opening and closing entries bracket the run: "pvd" between them means it nested, "pvd" after
// them means it waited.
extern "C" void WWDG_IRQHandler() {
  g_trace.push_back("wwdg{");
  if (g_pend_something) {
    g_pend_something = false;
    pend(g_pend_inside);  // the write itself is an interrupt point
    g_trace.push_back("wwdg-after-pend");
  }
  g_trace.push_back("}wwdg");
}
extern "C" void PVD_IRQHandler() { g_trace.push_back("pvd"); }
extern "C" void TAMPER_IRQHandler() { g_trace.push_back("tamper"); }

namespace {

class Nvic : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    g_trace.clear();
    // All four priority bits decide pre-emption; tests that depend on another grouping set it
    // themselves.
    NVIC_PriorityGroupConfig(NVIC_PriorityGroup_4);
    for (IRQn_Type irq : {WWDG_IRQn, PVD_IRQn, TAMPER_IRQn}) {
      NVIC_EnableIRQ(irq);
    }
  }
};

TEST_F(Nvic, NestingFollowsPreemptionPriority) {
  struct Case {
    uint32_t inner_priority;
    std::vector<std::string> trace;
  };
  const Case cases[] = {
      {3, {"wwdg{", "pvd", "wwdg-after-pend", "}wwdg"}},   // better: nests at once
      {8, {"wwdg{", "wwdg-after-pend", "}wwdg", "pvd"}},   // equal: waits for the return
      {12, {"wwdg{", "wwdg-after-pend", "}wwdg", "pvd"}},  // worse: waits
  };
  for (const Case& c : cases) {
    g_trace.clear();
    NVIC_SetPriority(WWDG_IRQn, 8);
    NVIC_SetPriority(PVD_IRQn, c.inner_priority);
    g_pend_inside = PVD_IRQn;
    g_pend_something = true;
    // When this returns, WWDG and the PVD it pended have both run, nested or one after the other,
    // so the trace is complete.
    pend(WWDG_IRQn);
    EXPECT_EQ(g_trace, c.trace) << "inner priority " << c.inner_priority;
  }
}

TEST_F(Nvic, GroupingWrittenBetweenInterruptsDecidesTheNext) {
  // Priorities 8 and 3 differ in the top bit: pre-emption with four bits of
  // group, a mere subpriority with none.
  struct Case {
    uint32_t grouping;
    std::vector<std::string> trace;
  };
  // The first grouping comes back as the third case, to show that each write counts and not just
  // the first one.
  const Case cases[] = {
      {NVIC_PriorityGroup_4, {"wwdg{", "pvd", "wwdg-after-pend", "}wwdg"}},
      {NVIC_PriorityGroup_0, {"wwdg{", "wwdg-after-pend", "}wwdg", "pvd"}},
      {NVIC_PriorityGroup_4, {"wwdg{", "pvd", "wwdg-after-pend", "}wwdg"}},
  };
  NVIC_SetPriority(WWDG_IRQn, 8);
  NVIC_SetPriority(PVD_IRQn, 3);
  for (const Case& c : cases) {
    g_trace.clear();
    NVIC_PriorityGroupConfig(c.grouping);
    g_pend_inside = PVD_IRQn;
    g_pend_something = true;
    pend(WWDG_IRQn);
    EXPECT_EQ(g_trace, c.trace) << "grouping " << std::hex << c.grouping;
  }
}

TEST_F(Nvic, BestPriorityFirstThenLowestNumber) {
  NVIC_DisableIRQ(WWDG_IRQn);
  NVIC_DisableIRQ(PVD_IRQn);
  NVIC_DisableIRQ(TAMPER_IRQn);
  NVIC_SetPriority(WWDG_IRQn, 6);
  NVIC_SetPriority(PVD_IRQn, 6);
  NVIC_SetPriority(TAMPER_IRQn, 2);
  pend(WWDG_IRQn);
  pend(PVD_IRQn);
  pend(TAMPER_IRQn);
  EXPECT_TRUE(g_trace.empty());  // pending but disabled: nothing is taken
  // One write enables all three, so they compete at the same moment. Enabling them one at a time
  // would run each as it was enabled and hide the arbitration. TAMPER wins with priority 2; WWDG
  // and PVD tie at 6, and WWDG has the lower number.
  NVIC->ISER[0] = (1u << WWDG_IRQn) | (1u << PVD_IRQn) | (1u << TAMPER_IRQn);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"tamper", "wwdg{", "}wwdg", "pvd"}));
}

TEST_F(Nvic, ClearPendingDropsAnEdgeButNotAnAssertedLevel) {
  // Disabled, so that pending only latches and the handler cannot run before the clear.
  NVIC_DisableIRQ(PVD_IRQn);
  pend(PVD_IRQn);
  NVIC_ClearPendingIRQ(PVD_IRQn);
  NVIC_EnableIRQ(PVD_IRQn);
  EXPECT_TRUE(g_trace.empty());
  NVIC_DisableIRQ(PVD_IRQn);
  vm::irq_line(PVD_IRQn, true);
  // The line is still asserted, so the interrupt is pending again straight after the clear.
  NVIC_ClearPendingIRQ(PVD_IRQn);
  EXPECT_TRUE(vm::is_pending(PVD_IRQn));
  vm::irq_line(PVD_IRQn, false);
}

TEST_F(Nvic, SystemResetRequestNeedsTheKeyAndKeepsTheGrouping) {
  SCB->AIRCR = SCB_AIRCR_SYSRESETREQ;  // no key: ignored
  // The value 3 is the PRIGROUP code of NVIC_PriorityGroup_4 from SetUp. Had the keyless write
  // been taken, its zero group field would show here.
  EXPECT_EQ((SCB->AIRCR & SCB_AIRCR_PRIGROUP_MASK) >> SCB_AIRCR_PRIGROUP_SHIFT, 3u);
  vm::ResetTrap trap;
  vm::push_reset_trap(trap);
  bool reset = false;
  // setjmp returns 0 at first and the reset is requested; the reset comes back here with a nonzero
  // value. `reset` is changed only after that jump, so its value is well defined without volatile.
  if (setjmp(trap.where) == 0) {
    NVIC_SystemReset();
  } else {
    reset = true;
  }
  // Must come before `trap` goes out of scope.
  vm::pop_reset_trap();
  EXPECT_TRUE(reset);
  EXPECT_EQ(vm::persistent().last_reset, vm::ResetCause::Software);
}

}  // namespace
