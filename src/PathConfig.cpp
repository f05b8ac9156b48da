/*
 * Builds the station's own transmit path: destination, source, then one digipeater hop.
 */
#include "PathConfig.h"

#include <cstring>

#include "station_config.h"

namespace {
void set_call(AX25Call& entry, const char* call, uint8_t ssid) {
  std::memset(entry.call, 0, sizeof entry.call);
  // A call that fills the whole field gets no terminating zero.
  std::memcpy(entry.call, call, std::strlen(call) < sizeof entry.call ? std::strlen(call) : sizeof entry.call);
  entry.ssid = ssid;
}
}  // namespace

uint8_t ConfigPath(AX25Call* p) {
  set_call(p[0], "QKVTRM", 0);
  set_call(p[1], _CALL, _SSID);
  set_call(p[2], "WIDE1", 1);
  return 3;
}
