// Virtual core, reset: what survives a reset, the return to the runner that
// restarts the firmware, and the board's power-on.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "core.h"
#include "vm/board.h"
#include "vm/vm.h"

namespace vm {
namespace {

// Keeps the state that outlives a reset and carries out the reset itself. A runner pushes a trap
// holding its setjmp point; reset() notes cause and time in the persistent state and jumps to the
// innermost trap, and power_on() later takes up the time from there.
Persistent g_default_persistent{};
Persistent* g_persistent = &g_default_persistent;
ResetTrap* g_trap = nullptr;

}  // namespace

const char* reset_cause_name(ResetCause cause) {
  switch (cause) {
    case ResetCause::PowerOn:
      return "power-on";
    case ResetCause::Software:
      return "reset request";
    case ResetCause::Watchdog:
      return "watchdog";
  }
  return "?";
}

void set_persistent(Persistent* storage) { g_persistent = storage; }
Persistent& persistent() { return *g_persistent; }

// Traps form a stack linked through the caller's own objects, so each must stay alive, with its
// setjmp frame, until it is popped.
void push_reset_trap(ResetTrap& trap) {
  trap.outer = g_trap;
  g_trap = &trap;
}

void pop_reset_trap() {
  if (g_trap != nullptr) {
    g_trap = g_trap->outer;
  }
}


// Never returns. Cause and time are stored before the jump, since nothing after it runs, and
// handlers are left first because the request may come from inside one.
void reset(ResetCause cause) {
  g_persistent->last_reset = cause;
  g_persistent->now = core::g_now;
  core::leave_handlers();
  if (g_trap == nullptr) {
    std::fprintf(stderr, "vm: %s reset at %.6f s with no runner to restart the firmware\n",
                 reset_cause_name(cause), to_seconds(core::g_now));
    std::abort();
  }
  std::longjmp(g_trap->where, 1);
}

void power_on() {
  core::ensure_board();
  // The clock is restored before the models reset, so that those reading now() see time continue
  // from the last boot.
  core::g_now = g_persistent->now;
  core::exceptions_power_on();
  core::bus_power_on();
  board().reset();
  ++g_persistent->boots;
}

}  // namespace vm
