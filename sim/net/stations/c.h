// Station C of the example networks of velmora-net: the reference station
// as QX1CC, so that what it sends can be told from the others' frames.
#include "../../../include/station_config.h"

#undef _CALL
#define _CALL "QX1CC"
