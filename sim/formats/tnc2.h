// Frames in TNC2 monitor format, as Dire Wolf prints them:
// SRC-SSID>DST,PATH*:info, the SSID only when it is not zero, a `*` after
// the last path entry that has been repeated, and every byte outside
// printable ASCII as <0xnn>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "aprs/ax25.h"

namespace sim {

// From a decoded record: addresses, rpt_flags and the info field.
std::string tnc2_format(const AX25Msg& msg);

// From the bytes of a frame as they go on air, addresses first, FCS excluded
// (for instance a KISS data frame without its command byte). Returns an empty
// string if the address field is cut short.
std::string tnc2_format_frame(const uint8_t* frame, size_t len);

// The UI frame (control 0x03, PID 0xF0, no FCS) of a monitor line as
// tnc2_format writes it: SRC[-N]>DST[-N][,PATH[-N][*]]...:info, calls of one
// to six upper-case letters or digits, SSIDs 0..15, up to eight path
// entries (a `*` marks the last repeated one), <0xnn> in the information
// for that byte. False with the reason in `error` otherwise.
bool tnc2_parse(const std::string& line, std::vector<uint8_t>& frame, std::string& error);

}  // namespace sim
