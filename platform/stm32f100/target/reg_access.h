// Register access on the chip: a register is a volatile word at its bus address.
#pragma once

#include <cstdint>

using reg32 = volatile uint32_t;

template <class T>
inline T* periph(uintptr_t address) {
  return reinterpret_cast<T*>(address);
}

// Data synchronisation barrier: all explicit memory accesses complete before
// the next instruction (needed around the reset request).
inline void cpu_dsb() { asm volatile("dsb 0xF" ::: "memory"); }

// Stop at a breakpoint when a debugger is attached. Without one, BKPT would
// escalate to a hard fault, so the caller's endless loop is left to the
// watchdog instead.
inline void cpu_debug_break() {
  constexpr uintptr_t DHCSR = 0xE000EDF0;
  if ((*reinterpret_cast<volatile uint32_t*>(DHCSR) & 1u) != 0) {
    asm volatile("bkpt 0");
  }
}
