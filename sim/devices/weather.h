// The weather around the station, in physical units, as every sensor model
// measures it: constant values, or a table of times followed in virtual time
// with linear steps between its rows.
#pragma once

#include <string>
#include <vector>

#include "vm/vm.h"

namespace sim {

struct WeatherValues {
  double temperature_c = 20.2;
  double pressure_hpa = 1013.25;
  double humidity_pct = 55.5;
};

// What the sensor models can measure: the limits of every setting of the weather.
constexpr double WEATHER_CELSIUS_MIN = -55, WEATHER_CELSIUS_MAX = 125;
constexpr double WEATHER_HPA_MIN = 300, WEATHER_HPA_MAX = 1100;
constexpr double WEATHER_PERCENT_MIN = 0, WEATHER_PERCENT_MAX = 100;

class Weather {
 public:
  void set(const WeatherValues& values);
  // CSV rows "seconds,temperature_c,pressure_hpa,humidity_pct" in rising time,
  // every value a finite number in the range the sensors measure (the
  // WEATHER_ limits); blank lines and lines starting with '#' are skipped.
  // False with `error` set when the file cannot be used.
  bool load_csv(const std::string& path, std::string& error);
  WeatherValues at(vm::cycles_t when) const;
  WeatherValues now() const { return at(vm::now()); }

 private:
  struct Row {
    double seconds;
    WeatherValues values;
  };
  std::vector<Row> rows_{{0.0, WeatherValues{}}};
};

}  // namespace sim
