// Frames for tests that talk to the station: AX.25 UI frames, KISS-wrapped,
// and what Dire Wolf's atest decodes from a recording.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "devices/kiss_host.h"
#include "support/run_tool.h"

// A UI frame SRC>DST with no path, FCS excluded.
inline std::vector<uint8_t> ax25_frame(const char* src, const char* dst, const std::vector<uint8_t>& info) {
  std::vector<uint8_t> f;
  auto put = [&](const char* c, uint8_t ssid_byte) {
    for (int i = 0; i < 6; ++i) {
      f.push_back(static_cast<uint8_t>((i < static_cast<int>(std::strlen(c)) ? c[i] : ' ') << 1));
    }
    f.push_back(ssid_byte);
  };
  put(dst, 0xE0);
  put(src, 0x61);
  f.push_back(0x03);
  f.push_back(0xF0);
  f.insert(f.end(), info.begin(), info.end());
  return f;
}

using sim::kiss_wrap;

// Frames atest prints with -h, as their bytes (FCS excluded).
inline std::vector<std::vector<uint8_t>> atest_frames(const std::string& wav) {
  std::istringstream out(run_tool("atest -h " + wav).output);
  std::vector<std::vector<uint8_t>> frames;
  std::string line;
  bool in_dump = false;
  while (std::getline(out, line)) {
    unsigned offset = 0;
    if (std::sscanf(line.c_str(), "  %x:", &offset) == 1 && line.size() > 8 && line[5] == ':') {
      if (offset == 0) {
        frames.emplace_back();
        in_dump = true;
      }
      if (!in_dump) {
        continue;
      }
      for (size_t i = 0; i < 16; ++i) {
        const size_t at = 8 + i * 3;
        unsigned v;
        if (at + 2 > line.size() || line[at] == ' ' || std::sscanf(line.c_str() + at, "%2x", &v) != 1) {
          break;
        }
        frames.back().push_back(static_cast<uint8_t>(v));
      }
    } else {
      in_dump = false;
    }
  }
  return frames;
}
