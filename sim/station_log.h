// What the simulator prints about the board: outputs as they change, and a
// summary of each boot.
#pragma once

// Prints every change of the station's outputs (LEDs, PTT, open collector,
// external watchdog toggle) with its virtual time.
void station_log_pins();
// Prints the counts a boot leaves: ticks, watchdog reloads, sampling clock.
void station_log_summary();
