// Register access on the virtual board: a register is a field whose reads and
// writes go to the model of the peripheral that owns its bus address. Every
// access is also a point at which virtual time moves on and a pending
// interrupt of higher priority is taken, as on the chip.
#pragma once

#include <cstdint>

struct reg32;
uint32_t vm_reg_read(const reg32* reg);
void vm_reg_write(reg32* reg, uint32_t value);
uint8_t* vm_address_space(uintptr_t address);

struct reg32 {
  uint32_t cell;  // the stored value; models reach it directly, firmware never does

  reg32() = default;
  reg32(const reg32&) = delete;
  operator uint32_t() const { return vm_reg_read(this); }
  reg32& operator=(uint32_t value) {
    vm_reg_write(this, value);
    return *this;
  }
  reg32& operator=(const reg32& other) { return *this = static_cast<uint32_t>(other); }
  reg32& operator|=(uint32_t value) { return *this = static_cast<uint32_t>(*this) | value; }
  reg32& operator&=(uint32_t value) { return *this = static_cast<uint32_t>(*this) & value; }
  reg32& operator^=(uint32_t value) { return *this = static_cast<uint32_t>(*this) ^ value; }
};

template <class T>
inline T* periph(uintptr_t address) {
  return reinterpret_cast<T*>(vm_address_space(address));
}

inline void cpu_dsb() {}
inline void cpu_debug_break() {}
