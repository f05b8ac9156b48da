// Boot counter and fault record (kept in the backup registers DR2..DR6), and
// the reboot request.
#pragma once

#include <cstdint>

extern uint8_t rte_main_boot_cycles;
extern uint8_t rte_main_hard_faults;
extern uint32_t rte_main_hardfault_pc;
extern uint32_t rte_main_hardfault_lr;
extern volatile uint8_t rte_main_reboot_req;

// Start-up bookkeeping: counts this boot and moves the last fault location
// out of the backup registers.
void rte_main_boot_record();
