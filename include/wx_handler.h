// Weather data handling: the measurements' collection and the wind averages.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Wind averaging
// ---------------------------------------------------------------------------
// master_time of the last second in which the vane gave a non-zero count.
extern uint32_t wx_last_good_wind_time;
// Wind polls since start-up; how much of the rings is filled.
extern uint32_t wx_wind_pool_call_counter;
constexpr float direction_constant = 0.017453292f;  // degrees to radians

// One wind sample every 10 s, from the Modbus sensor when it delivers and
// otherwise from the analog anemometer, into the 18-slot rings; publishes
// the mean, the gust, the vector-mean direction and the wind QF.
void wx_pool_anemometer();
// Vector mean of the first `n` (1..18) directions, in whole degrees 0..359.
int16_t wx_wind_direction_mean(const uint16_t* directions, uint8_t n);
