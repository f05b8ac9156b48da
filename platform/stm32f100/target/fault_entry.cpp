// Fault entries of the chip.
#include "fault.h"
#include "stm32f100.h"
#include "vectors.h"

// Picks the stack the core stacked the frame on (bit 2 of EXC_RETURN) and
// hands it with EXC_RETURN to the fault record.
extern "C" __attribute__((naked)) void HardFault_Handler() {
  asm volatile(
      "tst lr, #4\n"
      "ite eq\n"
      "mrseq r0, msp\n"
      "mrsne r0, psp\n"
      "mov r1, lr\n"
      "b HardFault_Handler_C\n");
}

// Sends the stacked frame to a debugger over ITM stimulus port 0, then stops.
extern "C" [[noreturn]] void fault_dump_and_stop(const ExceptionStackFrame* frame) {
  constexpr uint32_t PORT0 = 1u << 0;
  if ((CoreDebug->DEMCR & CoreDebug_DEMCR_TRCENA) != 0 && (ITM->TCR & ITM_TCR_ITMENA) != 0 &&
      (ITM->TER & PORT0) != 0) {
    const uint32_t* words = &frame->r0;
    for (unsigned i = 0; i < sizeof(ExceptionStackFrame) / sizeof(uint32_t); ++i) {
      constexpr uint32_t FIFO_WAIT_POLLS = 100000;  // bounded: the trace port may be unclocked
      for (uint32_t spin = 0; ITM->PORT[0] == 0 && spin < FIFO_WAIT_POLLS; ++spin) {
      }
      ITM->PORT[0] = words[i];
    }
  }
  Default_Handler();
  for (;;) {
  }
}

extern "C" __attribute__((naked)) void BusFault_Handler() {
  asm volatile(
      "tst lr, #4\n"
      "ite eq\n"
      "mrseq r0, msp\n"
      "mrsne r0, psp\n"
      "b fault_dump_and_stop\n");
}

extern "C" void UsageFault_Handler() __attribute__((alias("BusFault_Handler"), nothrow));
