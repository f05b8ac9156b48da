// The reference station sending FX.25: its own reports and the host's frames
// go out in code blocks with 32 check bytes.
#include "station_config.h"

#undef _FX25_TX
#define _FX25_TX 32
