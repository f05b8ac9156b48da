// The hard-fault hand-over from the platform's fault entry to the firmware's
// fault record.
#pragma once

#include <cstdint>

// What the core stacks on exception entry, in stacking order.
struct ExceptionStackFrame {
  uint32_t r0, r1, r2, r3, r12, lr, pc, psr;
};
static_assert(sizeof(ExceptionStackFrame) == 32);

// Exception-return value bit: 1 when the process stack was in use.
constexpr uint32_t EXC_RETURN_PROCESS_STACK = 1u << 2;

// Records the fault and resets the chip.
extern "C" [[noreturn]] void HardFault_Handler_C(ExceptionStackFrame* frame, uint32_t lr);
