// What the virtual board shows on the pins of the board's pin table.
#pragma once

#include <cstdint>

#include "board_pins.h"
#include "vm/board.h"

// True while the pin is at its active level (PTT keyed, LED lit, RS-485
// driver on, ...).
inline bool board_pin_shows_active(board_function_t function) {
  const board_pin_t& p = board_pins[function];
  return vm::board().gpio(p.port).level(p.pin) == (p.active == BOARD_ACTIVE_HIGH);
}

// The pin's CNF/MODE field as the port holds it.
inline uint32_t board_pin_mode_field(board_function_t function) {
  const board_pin_t& p = board_pins[function];
  return vm::board().gpio(p.port).mode_field(p.pin);
}

// An outside device drives an input pin to its active level or releases it
// to the idle one (a button pressed, let go).
inline void board_pin_drive(board_function_t function, bool active) {
  const board_pin_t& p = board_pins[function];
  vm::board().gpio(p.port).drive(p.pin, active == (p.active == BOARD_ACTIVE_HIGH));
}

// Calls `changed` with the pin's new state (true: active) at each change.
template <class F>
[[nodiscard]] vm::Subscription board_pin_watch(board_function_t function, F changed) {
  const board_pin_t& p = board_pins[function];
  return vm::board().gpio(p.port).on_change([p, changed](int pin, bool level, vm::cycles_t at) {
    if (pin == p.pin) {
      changed(level == (p.active == BOARD_ACTIVE_HIGH), at);
    }
  });
}
