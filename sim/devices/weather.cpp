/*
 * Holds the weather as a table of rows in rising time and interpolates between them. set() and
 * load_csv() each replace the whole table, and at() reads it for a moment of virtual time. The
 * table has at least one row at all times, which at() relies on.
 */
#include "devices/weather.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {

// A single row makes the weather constant, since at() holds the end rows' values outside the
// table.
void Weather::set(const WeatherValues& values) { rows_ = {{0.0, values}}; }

bool Weather::load_csv(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::vector<Row> rows;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    }
    Row r{};
    char rest = 0;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // The final " %c" skips trailing blanks or a carriage return and catches anything after them,
    // so a fifth column makes the result 5 and the row is refused.
    if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf %c", &r.seconds, &r.values.temperature_c,
                    &r.values.pressure_hpa, &r.values.humidity_pct, &rest) != 4) {
      error = where + "expected seconds,celsius,hpa,percent";
      return false;
    }
    const WeatherValues& v = r.values;
    // The strict rise also keeps the divisor in at() above zero.
    if (!std::isfinite(r.seconds) || r.seconds < 0 || (!rows.empty() && r.seconds <= rows.back().seconds)) {
      error = where + "the seconds must be finite and rise from row to row";
      return false;
    }
    // Comparisons that fail for nan as well.
    if (!(v.temperature_c >= WEATHER_CELSIUS_MIN && v.temperature_c <= WEATHER_CELSIUS_MAX) ||
        !(v.pressure_hpa >= WEATHER_HPA_MIN && v.pressure_hpa <= WEATHER_HPA_MAX) ||
        !(v.humidity_pct >= WEATHER_PERCENT_MIN && v.humidity_pct <= WEATHER_PERCENT_MAX)) {
      error = where + "celsius must be -55..125, hpa 300..1100, percent 0..100";
      return false;
    }
    rows.push_back(r);
  }
  if (rows.empty()) {
    error = path + ": no rows";
    return false;
  }
  // Replaced only once the whole file has passed, so a failed load leaves the earlier weather in
  // force.
  rows_ = rows;
  return true;
}

WeatherValues Weather::at(vm::cycles_t when) const {
  const double s = vm::to_seconds(when);
  if (s <= rows_.front().seconds) {
    return rows_.front().values;
  }
  for (size_t i = 1; i < rows_.size(); ++i) {
    if (s < rows_[i].seconds) {
      const Row& a = rows_[i - 1];
      const Row& b = rows_[i];
      // Between 10 degrees at 0 s and 20 degrees at 100 s, a time of 25 s gives f = 0.25 and 12.5
      // degrees.
      const double f = (s - a.seconds) / (b.seconds - a.seconds);
      auto mix = [f](double x, double y) { return x + (y - x) * f; };
      return {mix(a.values.temperature_c, b.values.temperature_c), mix(a.values.pressure_hpa, b.values.pressure_hpa),
              mix(a.values.humidity_pct, b.values.humidity_pct)};
    }
  }
  return rows_.back().values;
}

}  // namespace sim
