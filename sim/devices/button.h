// The weather button on PA0: each press drives the pin high for 200 ms.
#pragma once

#include <vector>

namespace sim {

constexpr double BUTTON_PRESS_SECONDS = 0.2;

// In each boot after power-on: the presses still to come, at virtual times
// in seconds from the start of the run.
void button_boot(const std::vector<double>& press_at_seconds);

}  // namespace sim
