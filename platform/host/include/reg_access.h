// Register access on the virtual board: a register is a field whose reads and
// writes go to the model of the peripheral that owns its bus address. Every
// access is also a point at which virtual time moves on and a pending
// interrupt of higher priority is taken, as on the chip.
#pragma once

#include <cstdint>

struct reg32;
uint32_t vm_reg_read(const reg32* reg);
void vm_reg_write(reg32* reg, uint32_t value);

// The storage of every register: the APB peripherals and the core's own
// blocks. In line, so that a register at a fixed address costs no call to find.
namespace vm {
constexpr uintptr_t APB_START = 0x40000000;
constexpr uintptr_t APB_SIZE = 0x24000;
constexpr uintptr_t CORE_START = 0xE0000000;
constexpr uintptr_t CORE_SIZE = 0x43000;
extern uint8_t apb_space[APB_SIZE];
extern uint8_t core_space[CORE_SIZE];
[[noreturn]] void no_address_space(uintptr_t address);
}  // namespace vm

inline uint8_t* vm_address_space(uintptr_t address) {
  if (address - vm::APB_START < vm::APB_SIZE) {
    return &vm::apb_space[address - vm::APB_START];
  }
  if (address - vm::CORE_START < vm::CORE_SIZE) {
    return &vm::core_space[address - vm::CORE_START];
  }
  vm::no_address_space(address);
}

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

uint32_t vm_get_basepri();
void vm_set_basepri(uint32_t value);
uint32_t vm_bus_address(const volatile void* p);

inline void cpu_dsb() {}
// BASEPRI of the virtual core (8-bit priority field, 0 masks nothing);
// lowering it is an interruptible point, as on the chip.
inline uint32_t cpu_get_basepri() { return vm_get_basepri(); }
inline void cpu_set_basepri(uint32_t value) { vm_set_basepri(value); }
// The address a bus master (DMA) uses for `p`: a register's bus address, or
// for RAM a window the virtual board maps back to the object.
inline uint32_t cpu_bus_address(const volatile void* p) { return vm_bus_address(p); }
inline void cpu_debug_break() {}
