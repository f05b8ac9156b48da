// velmora-soak's boots: each boot, a process of its own, wires the devices
// and the scenario's stimuli to the station and logs what it sees.
#pragma once

#include <string>

#include "tools/soak/scenario.h"

namespace soak {

// The scenario, the weather file the boots read and the log they write,
// set before the boots run.
extern const Plan* g_plan;
extern std::string g_weather_path;
extern int g_log;

// vm::BootHooks of every boot: at its start and at its end.
void boot();
void boot_end(bool reset);

}  // namespace soak
