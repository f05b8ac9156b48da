// Pulse anemometer with frequency-output vane: quality factor of the wind.
#pragma once

#include <cstdint>

// Full quality is 0 in this family.
enum analog_wind_qf_t : uint8_t {
  AN_WIND_QF_FULL = 0,
  AN_WIND_QF_DEGRADED_DEBOUNCE = 1,
  AN_WIND_QF_DEGRADED_SLEW = 2,
  AN_WIND_QF_DEGRADED = 3,
  AN_WIND_QF_NOT_AVALIABLE = 4,
  AN_WIND_QF_UNKNOWN = 5,
};
