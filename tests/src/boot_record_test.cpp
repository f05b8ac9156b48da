// Boot counter and fault record in the backup registers, within one boot and
// across resets (each boot of velmora-sim runs with fresh RAM).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "fault.h"
#include "rte_main.h"
#include "stm32f100.h"
#include "support/run_tool.h"
#include "vm/board.h"

namespace {

uint16_t dr(unsigned n) { return vm::persistent().bkp_dr[BKP_DR(n)]; }

TEST(BootRecord, StartUpCountsTheBootAndMovesTheFaultLocationToRam) {
  struct Case {
    uint16_t dr2;
    uint8_t boots, faults;
    uint16_t dr2_after;
  };
  const Case cases[] = {{0x0305, 6, 3, 0x0306}, {0x00FF, 0, 0, 0x0000}, {0x12FF, 0, 0x12, 0x1200}};
  for (const Case& c : cases) {
    vm::power_on();
    auto& bkp = vm::persistent().bkp_dr;
    bkp[BKP_DR(2)] = c.dr2;
    bkp[BKP_DR(3)] = 0x2345;
    bkp[BKP_DR(4)] = 0x0801;
    bkp[BKP_DR(5)] = 0x6789;
    bkp[BKP_DR(6)] = 0x0800;
    rte_main_boot_record();
    EXPECT_EQ(rte_main_boot_cycles, c.boots);
    EXPECT_EQ(rte_main_hard_faults, c.faults);
    EXPECT_EQ(rte_main_hardfault_pc, 0x08012345u);
    EXPECT_EQ(rte_main_hardfault_lr, 0x08006789u);
    EXPECT_EQ(dr(2), c.dr2_after);
    for (unsigned n = 3; n <= 6; ++n) {
      EXPECT_EQ(dr(n), 0) << "DR" << n;
    }
    // The backup domain is locked and unclocked again.
    EXPECT_EQ(PWR->CR & PWR_CR_DBP, 0u);
    EXPECT_EQ(RCC->APB1ENR & (RCC_APB1ENR_PWREN | RCC_APB1ENR_BKPEN), 0u);
  }
}

// A hard fault with the record holding `dr2`; the record after it.
uint16_t fault_with(uint16_t dr2) {
  vm::power_on();
  vm::persistent().bkp_dr[BKP_DR(2)] = dr2;
  ExceptionStackFrame frame{};
  frame.pc = 0x0801ABCD;
  frame.lr = 0x08004321;
  vm::ResetTrap trap;
  vm::push_reset_trap(trap);
  if (setjmp(trap.where) == 0) {
    HardFault_Handler_C(&frame, 0xFFFFFFF9);
  }
  vm::pop_reset_trap();
  return dr(2);
}

TEST(FaultRecord, HardFaultCountsStoresTheFrameAndResets) {
  EXPECT_EQ(fault_with(0x0007), 0x0107);
  EXPECT_EQ(vm::persistent().last_reset, vm::ResetCause::Software);
  EXPECT_EQ(dr(3), 0xABCD);
  EXPECT_EQ(dr(4), 0x0801);
  EXPECT_EQ(dr(5), 0x4321);
  EXPECT_EQ(dr(6), 0x0800);
  EXPECT_EQ(PWR->CR & PWR_CR_DBP, 0u);
}

// The fault count stays at 255 once there (a wrapped count would read as a
// station that has hardly faulted); the boot count is left alone.
TEST(FaultRecord, FaultCountSaturates) {
  EXPECT_EQ(fault_with(0xFE07), 0xFF07);
  EXPECT_EQ(fault_with(0xFF07), 0xFF07);
  EXPECT_EQ(fault_with(0xFFFF), 0xFFFF);
}

struct BootLine {
  unsigned boots, faults;
  uint32_t pc, lr;
};

std::vector<BootLine> boot_records(const std::string& output) {
  std::vector<BootLine> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("boot record:");
    BootLine b{};
    if (at != std::string::npos &&
        std::sscanf(line.c_str() + at, "boot record: boots=%u faults=%u fault_pc=0x%X fault_lr=0x%X", &b.boots,
                    &b.faults, &b.pc, &b.lr) == 4) {
      lines.push_back(b);
    }
  }
  return lines;
}

// A fault at 1 s, then a pass that blocks 15 s in the second boot: the
// watchdog ends it, and the third boot sees the fault counted but no location.
TEST(FaultRecord, SurvivesResetsInTheBackupDomain) {
  const ToolRun run = run_tool(host_tool("velmora-sim") +
                               " --minutes 0.5 --boot-report --no-pins --hardfault-at-ms 1000"
                               " --hardfault-pc 0x0801ABCD --hardfault-lr 0x08004321 --stall-at-ms 5000 --stall-ms 15000");
  ASSERT_EQ(run.status, 0) << run.output;
  const auto records = boot_records(run.output);
  ASSERT_EQ(records.size(), 3u) << run.output;
  EXPECT_EQ(records[0].boots, 1u);
  EXPECT_EQ(records[0].faults, 0u);
  EXPECT_EQ(records[0].pc, 0u);
  EXPECT_EQ(records[1].boots, 2u);
  EXPECT_EQ(records[1].faults, 1u);
  EXPECT_EQ(records[1].pc, 0x0801ABCDu);
  EXPECT_EQ(records[1].lr, 0x08004321u);
  EXPECT_EQ(records[2].boots, 3u);
  EXPECT_EQ(records[2].faults, 1u);
  EXPECT_EQ(records[2].pc, 0u);
  EXPECT_EQ(records[2].lr, 0u);
  EXPECT_NE(run.output.find("boot 2 (reset request)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("boot 3 (watchdog)"), std::string::npos) << run.output;
}

// The boot counter wraps from 255 to 0 and leaves the fault count alone.
TEST(BootRecord, CounterWrapsAcrossBoots) {
  const ToolRun run = run_tool(host_tool("velmora-sim") + " --minutes 0.05 --boot-report --no-pins --bkp-dr2 0x04FF");
  ASSERT_EQ(run.status, 0) << run.output;
  const auto records = boot_records(run.output);
  ASSERT_EQ(records.size(), 1u) << run.output;
  EXPECT_EQ(records[0].boots, 0u);
  EXPECT_EQ(records[0].faults, 4u);
}

}  // namespace
