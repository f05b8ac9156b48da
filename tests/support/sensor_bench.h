// Test bench for the sensor drivers: the clocks, the 10 ms tick and the
// interrupt priorities as the start-up sets them, and a sensor supply on.
#pragma once

#include "board_pins.h"
#include "it_handlers.h"
#include "main.h"
#include "vm/board.h"

inline void sensor_bench_bring_up() {
  vm::power_on();
  SystemInit();
  main_clocks_enable();
  main_time_base_start();
  it_handlers_set_priorities();
}

inline void sensor_supply_on(const board_pin_t& supply) {
  board_pin_configure(supply);
  board_pin_write(supply, true);
}
