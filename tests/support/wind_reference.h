// What the station's wind arithmetic gives, written from its definitions for
// the whole-station tests: the vane's reading of a bearing, the vector mean
// of a set of directions, the mph of the
// report, the wind fields of a weather report text, and the weather reports
// a host received.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "devices/kiss_host.h"
#include "main.h"
#include "formats/tnc2.h"

// The bearing the reference vane shows for a wind from `degrees`: its
// frequency in whole percent of full scale, mapped back to degrees.
// The vane's frequency (Hz, its count in one second) for a bearing.
inline double wind_vane_hz(double degrees) {
  return MAIN_VANE_LOWER_BOUNDARY + (MAIN_VANE_UPPER_BOUNDARY - MAIN_VANE_LOWER_BOUNDARY) * degrees / 360.0;
}
inline uint16_t wind_vane_reading_of_count(int count) {
  const long adjusted = static_cast<long>(count) * 360 * 161 - 2206000;
  return static_cast<uint16_t>(adjusted < 0 ? 0 : adjusted / 10000);
}
inline uint16_t wind_vane_reading(double degrees) { return wind_vane_reading_of_count(static_cast<int>(wind_vane_hz(degrees))); }

// The vector mean of unit vectors, rounded to the nearest whole degree 0..359.
inline int wind_vector_mean(const std::vector<uint16_t>& d) {
  double xs = 0, ys = 0;
  for (const uint16_t v : d) {
    xs += std::cos(v * M_PI / 180.0);
    ys += std::sin(v * M_PI / 180.0);
  }
  const long deg = std::lround(std::atan2(ys, xs) * 180.0 / M_PI);
  return static_cast<int>((deg + 360) % 360);
}

inline int wind_mph(uint16_t tenths_m_s) { return static_cast<int>(std::lround(tenths_m_s / 10.0 / 0.45)); }

struct WindFields {
  int direction = -1, speed_mph = -1, gust_mph = -1;
};
// "_DDD/SSSgGGG" of a weather report's TNC2 line.
inline WindFields wind_fields(const std::string& tnc2) {
  WindFields w;
  const size_t at = tnc2.find('_');
  if (at != std::string::npos) {
    std::sscanf(tnc2.c_str() + at, "_%3d/%3dg%3d", &w.direction, &w.speed_mph, &w.gust_mph);
  }
  return w;
}

// The weather frames a host received, in TNC2 form.
inline std::vector<std::string> host_weather_reports(const sim::KissHost& host) {
  std::vector<std::string> out;
  for (const sim::KissFrame& f : host.received()) {
    const std::string line = sim::tnc2_format_frame(f.data.data(), f.data.size());
    if (line.find(":!") != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}
