// The second digipeater of the example networks of velmora-net: the fill-in
// digipeater of include/station_config_digi.h as QX6DIG-10; its SSID is not
// 0, so the name it writes into the path shows.
#include "../../../include/station_config_digi.h"

#undef _CALL
#define _CALL "QX6DIG"
