// The second digipeater of the example networks of velmora-net: the
// reference station as QX6DIG-10, repeating WIDE1-1 frames after the preset
// delay as a fill-in digipeater (the rest of the path as heard); its SSID is
// not 0, so the name it writes into the path shows.
#include "../../../include/station_config.h"

#undef _CALL
#define _CALL "QX6DIG"
#undef _SSID
#define _SSID 10
#undef _DIGI_MODE
#define _DIGI_MODE DIGI_ON_ALL_WIDE1
#undef _DIGI_PATH_RULE
#define _DIGI_PATH_RULE DIGI_PATH_FILL_IN
