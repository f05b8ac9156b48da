// A digipeater of the example networks of velmora-net: the fill-in
// digipeater of include/station_config_digi.h as QX5DIG (SSID 0).
#include "../../../include/station_config_digi.h"

#undef _CALL
#define _CALL "QX5DIG"
#undef _SSID
#define _SSID 0
