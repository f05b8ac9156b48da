// The virtual microcontroller: virtual time in cycles of the 24 MHz core,
// peripheral models behind the register blocks, the NVIC and the reset.
//
// Time moves only at interruptible points: every register access costs a few
// cycles, and every wait of the firmware (platform_wait) runs on to the next
// event. Events are kept by `Clocked` models; at each point the pending
// interrupt of best priority is taken if it beats the running one, so
// handlers nest as on the chip. Nothing here depends on wall-clock time.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "fault.h"

namespace vm {

using cycles_t = uint64_t;
constexpr cycles_t CORE_HZ = 24000000;
constexpr cycles_t NEVER = UINT64_MAX;
constexpr cycles_t cycles_per_ms = CORE_HZ / 1000;
constexpr cycles_t ms(uint64_t n) { return n * cycles_per_ms; }
constexpr cycles_t us(uint64_t n) { return n * (CORE_HZ / 1000000); }
constexpr double to_seconds(cycles_t c) { return static_cast<double>(c) / CORE_HZ; }

// Cost of one register access in core cycles (a bus access on APB).
constexpr cycles_t ACCESS_CYCLES = 2;

cycles_t now();

// A model that acts at given moments of virtual time.
class Clocked {
 public:
  Clocked();
  Clocked(const Clocked&) = delete;
  Clocked& operator=(const Clocked&) = delete;
  virtual ~Clocked();
  virtual void on_due(cycles_t at) = 0;
  // Act at `when` (NEVER cancels); only the latest call counts.
  void schedule(cycles_t when);
  cycles_t due() const { return due_; }

 private:
  friend void fire_due();
  friend void fire_from(size_t first);
  friend void renumber_clocked();
  cycles_t due_ = NEVER;
  size_t slot_ = 0;  // place in registration order
};

// A register block. `cell` is the register's storage; the default model is a
// plain memory cell.
class Peripheral {
 public:
  Peripheral() = default;
  Peripheral(const Peripheral&) = delete;
  Peripheral& operator=(const Peripheral&) = delete;
  virtual ~Peripheral() = default;
  // Board power-on: registers to their reset values.
  virtual void reset() {}
  virtual uint32_t read(uint32_t offset, uint32_t& cell) {
    (void)offset;
    return cell;
  }
  virtual void write(uint32_t offset, uint32_t value, uint32_t& cell) {
    (void)offset;
    cell = value;
  }
};

// The enable bit that clocks a peripheral and the bit at the same place in
// the RCC reset register that holds it in reset; a peripheral without clock
// or in reset reads 0 and ignores writes, as on the chip. A zero mask means
// always clocked; a zero reset offset, no reset line.
struct ClockGate {
  uint32_t rcc_offset = 0;
  uint32_t mask = 0;
  uint32_t reset_offset = 0;
};

// Models join the bus by registration (vm/model.h) and reach their own
// register block with periph<T>(base) and its cells.

// --- Interrupts ---------------------------------------------------------------
// `irq` uses the IRQn numbering: negative for core exceptions.
void set_pending(int irq);
void clear_pending(int irq);
// A peripheral's interrupt request line: pends while asserted, and pends again
// after the handler returns if it is still asserted.
void irq_line(int irq, bool level);
bool is_pending(int irq);
bool is_active(int irq);
bool is_enabled(int irq);
// Priority of the running code: 256 in thread mode, else that of the active
// exception (its pre-emption part).
int running_priority();
// BASEPRI of the core (8-bit priority field, 0: nothing masked).
uint32_t basepri();
// Takes every pending interrupt that beats the running code.
void take_interrupts();
// Called by the NVIC and SCB models whenever an enable bit, a priority or the
// priority grouping may have changed: arbitration reads them afresh.
void priorities_changed();

// --- Time -------------------------------------------------------------------
// Runs virtual time on to `when`, serving events and interrupts on the way.
void run_until(cycles_t when);
inline void run_for(cycles_t duration) { run_until(now() + duration); }
// One wait of the firmware: on to the next event.
void wait();

// --- Faults and reset ---------------------------------------------------------
// Raises a hard fault at the next interruptible point, with this stacked frame.
void raise_hardfault(const ExceptionStackFrame& frame);
const ExceptionStackFrame& pending_fault_frame();

// Test stimuli: a hard fault that strikes at `at` with this stacked frame, and
// a pass of the main loop that blocks for `duration` at the first wait in
// thread mode from `at` on (interrupts are still taken meanwhile).
void inject_hardfault(cycles_t at, const ExceptionStackFrame& frame);
void stall_thread_mode(cycles_t at, cycles_t duration);
// Pends `irq` right after the next read of the register at bus address
// `bus`: the interrupt comes between the read and the write of a
// read-modify-write, unless BASEPRI holds it back.
void pend_after_read(uintptr_t bus, int irq);

// --- Bus masters ----------------------------------------------------------------
// What a DMA channel reads and writes: a register at its bus address (through
// its model, without moving time), or RAM that the firmware named by
// cpu_bus_address. Width 1, 2 or 4 bytes.
uint32_t bus_read(uint32_t bus, unsigned width);
void bus_write(uint32_t bus, uint32_t value, unsigned width);

enum class ResetCause : uint8_t { PowerOn, Software, Watchdog };
const char* reset_cause_name(ResetCause cause);

// What survives a reset: the backup domain, the reset flags and the clock.
struct Persistent {
  uint16_t bkp_dr[10];
  ResetCause last_reset;
  uint32_t boots;
  cycles_t now;
};
// In a multi-boot run the runner points this at memory shared across processes.
void set_persistent(Persistent* storage);
Persistent& persistent();

// Resets the chip: control goes back to the innermost reset trap.
[[noreturn]] void reset(ResetCause cause);

// The place a reset returns to; whoever runs firmware code sets one.
struct ResetTrap {
  jmp_buf where;
  ResetTrap* outer;
};
void push_reset_trap(ResetTrap& trap);
void pop_reset_trap();

// --- Board power-on -----------------------------------------------------------
// Every model to its reset state; virtual time and the backup domain carry on
// from persistent().
void power_on();

// Called when virtual time reaches the stop set by a runner.
using StopHandler = void (*)();
void set_stop(cycles_t at, StopHandler handler);

}  // namespace vm
