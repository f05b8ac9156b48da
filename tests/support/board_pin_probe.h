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
