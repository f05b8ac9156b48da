// AX.25 link-layer records.
#pragma once

#include <cstdint>

// One address: callsign characters padded with NUL to six (a six-character
// callsign has no terminator), and the SSID.
struct AX25Call {
  char call[6];
  uint8_t ssid;
};
static_assert(sizeof(AX25Call) == 7);
