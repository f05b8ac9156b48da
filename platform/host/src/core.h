// Inside the virtual core: what its four parts share. time.cpp keeps virtual
// time and the events of the models, exceptions.cpp the NVIC's arbitration
// and the running handlers, bus.cpp the register accesses and the bus
// masters, reset.cpp the reset and the board's power-on. Nothing outside
// the core includes this.
#pragma once

#include <algorithm>
#include <cstdint>

#include "vm/vm.h"

namespace vm::core {

// --- Time (time.cpp) ------------------------------------------------------------
extern cycles_t g_now;
// The earlier of the next event and the stop of the run: every register
// access compares its step of time with this one word.
extern cycles_t g_horizon;
// Runs time on to `target`, serving the events and the stop on the way.
void serve_until(cycles_t target);
// Most steps of time (a register access) pass no event and no stop.
inline void advance_to(cycles_t target) {
  if (g_horizon > target) {
    g_now = std::max(g_now, target);
    return;
  }
  serve_until(target);
}

// --- Exceptions (exceptions.cpp) ------------------------------------------------
// No handler is running.
bool in_thread_mode();
// A reset ends every handler at once.
void leave_handlers();
// Power-on: nothing pending, active or masked.
void exceptions_power_on();

// --- Bus (bus.cpp) --------------------------------------------------------------
// Makes the board at the first use of the core.
void ensure_board();
// Power-on: no interrupt waits for a register read.
void bus_power_on();

}  // namespace vm::core
