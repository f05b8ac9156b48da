// Station F of the example networks of velmora-net: the fill-in digipeater
// of include/station_config_digi.h as QX1FF-10.
#include "../../../include/station_config_digi.h"

#undef _CALL
#define _CALL "QX1FF"
