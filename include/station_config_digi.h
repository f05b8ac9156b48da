// The reference station with its digipeater on: repeats WIDE1-1 frames after
// the preset delay.
#include "station_config.h"

#undef _DIGI_MODE
#define _DIGI_MODE DIGI_ON_ALL_WIDE1
