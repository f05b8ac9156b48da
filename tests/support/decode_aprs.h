// Dire Wolf's decode_aprs on monitor lines (SRC>DST,PATH:info), one run for
// all of them, so telemetry definitions apply to the value reports that
// follow. Returns its output without the colour escapes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_tool.h"

inline std::string decode_aprs(const std::vector<std::string>& tnc2_lines) {
  std::string path = ::testing::TempDir() + "decode_aprs_XXXXXX";
  const int fd = mkstemp(path.data());  // tests run in parallel
  std::FILE* f = fdopen(fd, "w");
  for (const std::string& line : tnc2_lines) {
    std::fprintf(f, "%s\n", line.c_str());
  }
  std::fclose(f);
  const std::string raw = run_tool("decode_aprs < " + path).output;
  std::remove(path.c_str());
  return without_colours(raw);
}

// Words decode_aprs uses when it finds fault with a text.
inline bool decode_aprs_complains(const std::string& out) {
  for (const char* word : {"rror", "arning", "nvalid", "must", "xpected", "nknown", "Bad ", "bad ", "ignored", "Didn't", "fewer", "more than"}) {
    if (out.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}
