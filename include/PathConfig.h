#pragma once

#include <cstdint>

#include "aprs/ax25.h"

// Fills p[0..2] with the own path (destination QKVTRM, own call, WIDE1-1);
// returns the number of entries.
[[nodiscard]] uint8_t ConfigPath(AX25Call* p);
