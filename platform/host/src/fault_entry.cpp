// Fault entries of the virtual core. A hard fault arrives with the frame the
// board stacked for it; the firmware's record takes it from there.
#include "fault.h"
#include "vectors.h"
#include "vm/vm.h"

namespace {
// Handler mode, main stack: what the core puts in LR on a fault from a handler
// or from thread mode on the main stack (the firmware uses no process stack).
constexpr uint32_t EXC_RETURN_MAIN_STACK = 0xFFFFFFF9;
}  // namespace

extern "C" void HardFault_Handler() {
  ExceptionStackFrame frame = vm::pending_fault_frame();
  HardFault_Handler_C(&frame, EXC_RETURN_MAIN_STACK);
}

// Bus and usage faults are not enabled, so they escalate to a hard fault and
// these entries are never taken; they stop like every unserved vector.
extern "C" void BusFault_Handler() { Default_Handler(); }
extern "C" void UsageFault_Handler() { Default_Handler(); }
