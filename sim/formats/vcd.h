// velmora-sim --vcd FILE: every change of the board's pins (PTT, LEDs,
// one-wire, DHT22, I2C, RS-485 enable, sensor supplies, ...) as a Value
// Change Dump, one file across boots, for GTKWave or PulseView. The I2C
// lines are drawn from the I2C1 model's bus events. Changes are written a
// few virtual milliseconds late, in time order.
#pragma once

#include <string>
#include <vector>

#include "vm/listeners.h"

namespace sim {

// Before the first boot: creates the file and writes its header; false with
// a message on failure.
bool vcd_open(const std::string& path);
// In each boot after power-on: the levels now, then every change.
std::vector<vm::Subscription> vcd_boot();
// When a boot ends.
void vcd_flush();

}  // namespace sim
