// Boot counter and hard-fault record in the backup registers:
// DR2 low byte boots, high byte faults; DR3/DR4 fault pc, DR5/DR6 fault lr.
#include "rte_main.h"

#include "fault.h"
#include "stm32f100.h"

// Keeps a boot count and the trace of the last hard fault across resets. The fault handler raises
// the fault count, saves the stacked pc and lr and resets the chip; rte_main_boot_record then
// copies that record into these variables on the next start, counts the boot and clears the saved
// addresses. Both unlock the backup domain before they write and lock it again afterwards.
uint8_t rte_main_boot_cycles = 0;
uint8_t rte_main_hard_faults = 0;
uint32_t rte_main_hardfault_pc = 0;
uint32_t rte_main_hardfault_lr = 0;
volatile uint8_t rte_main_reboot_req = 0;

namespace {

constexpr unsigned DR_COUNTERS = 2, DR_PC_LO = 3, DR_PC_HI = 4, DR_LR_LO = 5, DR_LR_HI = 6;

reg32& dr(unsigned n) { return BKP->DR[BKP_DR(n)]; }

void backup_unlock() {
  RCC->APB1ENR |= RCC_APB1ENR_PWREN | RCC_APB1ENR_BKPEN;
  PWR->CR |= PWR_CR_DBP;
}

void backup_lock() {
  PWR->CR &= ~PWR_CR_DBP;
  RCC->APB1ENR &= ~(RCC_APB1ENR_PWREN | RCC_APB1ENR_BKPEN);
}

uint32_t read_pair(unsigned lo, unsigned hi) { return (dr(lo) & 0xFFFFu) | ((dr(hi) & 0xFFFFu) << 16); }

// One more fault, staying at 255 from then on: a count that wrapped would
// report a station that faults without end as one that has hardly faulted.
uint8_t fault_count_up(uint32_t count) { return static_cast<uint8_t>(count >= UINT8_MAX ? UINT8_MAX : count + 1u); }

}  // namespace

void rte_main_boot_record() {
  backup_unlock();
  const uint32_t counters = dr(DR_COUNTERS);
  rte_main_boot_cycles = static_cast<uint8_t>((counters & 0xFFu) + 1u);
  rte_main_hard_faults = static_cast<uint8_t>((counters >> 8) & 0xFFu);
  // The fault count in the high byte survives: 0x03FF becomes 0x0300, the boot count wrapping from
  // 255 to 0.
  dr(DR_COUNTERS) = dr(DR_COUNTERS) & 0xFF00u;
  dr(DR_COUNTERS) = dr(DR_COUNTERS) | rte_main_boot_cycles;
  rte_main_hardfault_pc = read_pair(DR_PC_LO, DR_PC_HI);
  rte_main_hardfault_lr = read_pair(DR_LR_LO, DR_LR_HI);
  // Cleared once read, so that a later boot without a new fault shows zero addresses.
  dr(DR_PC_LO) = 0;
  dr(DR_PC_HI) = 0;
  dr(DR_LR_LO) = 0;
  dr(DR_LR_HI) = 0;
  backup_lock();
}

extern "C" void HardFault_Handler_C(ExceptionStackFrame* frame, uint32_t lr) {
  (void)lr;
  uint8_t faults = 0;
  backup_unlock();
  faults = fault_count_up((dr(DR_COUNTERS) >> 8) & 0xFFu);
  dr(DR_COUNTERS) = dr(DR_COUNTERS) & 0x00FFu;
  dr(DR_COUNTERS) = dr(DR_COUNTERS) | (static_cast<uint32_t>(faults) << 8);
  dr(DR_PC_LO) = frame->pc & 0xFFFFu;
  dr(DR_PC_HI) = frame->pc >> 16;
  dr(DR_LR_LO) = frame->lr & 0xFFFFu;
  dr(DR_LR_HI) = frame->lr >> 16;
  backup_lock();
  NVIC_SystemReset();
}
