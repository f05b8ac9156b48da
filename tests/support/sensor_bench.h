// Test bench for the sensor drivers: the clocks, the 10 ms tick and the
// interrupt priorities as the start-up sets them, and a sensor supply on.
#pragma once

#include "board_pins.h"
#include "drivers/dallas.h"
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

// One DS18B20 measurement as the collector makes it: the conversion asked
// for, its time let pass, the result read.
inline float dallas_measure(dallas_qf_t* qf) {
  dallas_start_conversion();
  vm::run_for(vm::ms(DALLAS_CONVERSION_MS));
  return dallas_read_temperature(qf);
}
