// The I2C1 model's record of the bus as text: "S EC+ 01- P" (a start, bytes
// acknowledged + or not -, a stop).
#pragma once

#include <cstdio>
#include <string>

#include "vm/i2c.h"

inline std::string i2c_traffic() {
  std::string s;
  char buf[8];
  for (const auto& e : vm::i2c1().trace()) {
    if (e.what == 'S' || e.what == 'P') {
      s += e.what;
    } else {
      std::snprintf(buf, sizeof buf, "%02X%c", e.byte, e.what == 'A' ? '+' : '-');
      s += buf;
    }
    s += ' ';
  }
  if (!s.empty()) {
    s.pop_back();
  }
  return s;
}
