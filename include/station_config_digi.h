// The reference station with its digipeater on, as a fill-in digipeater of
// today's networks: repeats WIDE1-1 frames with the rest of the path as
// heard, under the callsign with SSID 10, as soon as the channel is clear
// after the frame it repeats (no preset delay), ahead of the stations that
// wait for their persistence draw.
#include "station_config.h"

#undef _SSID
#define _SSID 10
#undef _DELAY_BASE
#define _DELAY_BASE 0
#undef _DIGI_MODE
#define _DIGI_MODE DIGI_ON_ALL_WIDE1
#undef _DIGI_PATH_RULE
#define _DIGI_PATH_RULE DIGI_PATH_FILL_IN
