// What the simulator prints about the board: outputs as they change, and a
// summary of each boot.
#pragma once

#include <vector>

#include "vm/listeners.h"

namespace sim {

// Prints every change of the station's outputs (LEDs, PTT, open collector,
// external watchdog toggle) with its virtual time, while the subscriptions last.
std::vector<vm::Subscription> station_log_pins();
// Prints the counts a boot leaves: ticks, watchdog reloads, sampling clock,
// what the digipeater did with the frames that asked for it (when it is on)
// and the frames the host link lost (when it lost any).
void station_log_summary();
// In each boot after power-on: prints each frame the host link loses as
// the station counts it.
void station_log_host_link();

}  // namespace sim
