// Station E of the example networks of velmora-net: the reference station
// as QX1EE, so that what it sends can be told from the others' frames.
#include "../../../include/station_config.h"

#undef _CALL
#define _CALL "QX1EE"
