// The whole station's start-up on the virtual board: with the sensor power-up
// (2.1 s) and the first measurements (about 1 s) it lasts over 3 s.
#pragma once

#include "vm/runner.h"
#include "vm/timer.h"

// Runs the station until its start-up has ended (sampling, its last step,
// runs) and a few passes of the loop have run.
inline void run_through_startup() {
  vm::Station& station = vm::Station::get();
  while (!vm::tim7().running() && vm::now() < vm::ms(20000)) {
    station.run_for(vm::ms(10));
  }
  station.run_for(vm::ms(20));
}
