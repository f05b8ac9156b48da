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

// The address a bus master (DMA) uses for `p`.
inline uint32_t cpu_bus_address(const volatile void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// BASEPRI: exceptions whose priority value is this or higher (numerically)
// wait; 0 masks nothing. The value is the 8-bit priority field.
inline uint32_t cpu_get_basepri() {
  uint32_t value;
  asm volatile("mrs %0, basepri" : "=r"(value));
  return value;
}
// The barriers keep the accesses of a critical section inside it.
inline void cpu_set_basepri(uint32_t value) { asm volatile("msr basepri, %0" ::"r"(value) : "memory"); }

// Stop at a breakpoint when a debugger is attached. Without one, BKPT would
// escalate to a hard fault, so the caller's endless loop is left to the
// watchdog instead.
inline void cpu_debug_break() {
  constexpr uintptr_t DHCSR = 0xE000EDF0;
  if ((*reinterpret_cast<volatile uint32_t*>(DHCSR) & 1u) != 0) {
    asm volatile("bkpt 0");
  }
}
