/*
 * Turns the weather and sensor options into settings of the simulated devices. sensor_option
 * collects them while the command line is read, sensor_options_check tries the weather file ahead
 * of the boots, and sensor_options_apply sets up the devices of one boot. Sensor and failure names
 * are checked only in that last step, against the models themselves.
 */
#include "tools/sensor_options.h"

#include "tools/cli.h"

namespace sim {

OptionResult sensor_option(const std::string& a, const std::function<const char*()>& value, SensorOptions& o,
                           std::string& error) {
  if (a == "--temperature" || a == "--pressure" || a == "--humidity") {
    const bool t = a == "--temperature", p = a == "--pressure";
    double& field = t ? o.weather.temperature_c : p ? o.weather.pressure_hpa : o.weather.humidity_pct;
    const double lo = t ? WEATHER_CELSIUS_MIN : p ? WEATHER_HPA_MIN : WEATHER_PERCENT_MIN;
    const double hi = t ? WEATHER_CELSIUS_MAX : p ? WEATHER_HPA_MAX : WEATHER_PERCENT_MAX;
    if (!parse_number(value(), lo, hi, field)) {
      error = "bad value for " + a;
      return OptionResult::Bad;
    }
    return OptionResult::Taken;
  }
  if (a == "--weather") {
    o.weather_file = value();
    return OptionResult::Taken;
  }
  if (a == "--sensor-fault") {
    const std::string v = value();
    const size_t eq = v.find('='), at = v.rfind('@');
    SensorFaultOption f{};
    if (eq == std::string::npos || at == std::string::npos || at < eq ||
        !parse_number(v.substr(at + 1).c_str(), 0.0, 1e9, f.seconds)) {
      error = "--sensor-fault needs NAME=MODE@SECONDS";
      return OptionResult::Bad;
    }
    f.sensor = v.substr(0, eq);
    f.mode = v.substr(eq + 1, at - eq - 1);
    o.faults.push_back(f);
    return OptionResult::Taken;
  }
  return OptionResult::NotMine;
}

bool sensor_options_check(const SensorOptions& o, std::string& error) {
  // Loaded only to learn whether it can be; the result is thrown away and apply reads the file
  // again.
  Weather weather;
  return o.weather_file.empty() || weather.load_csv(o.weather_file, error);
}

bool sensor_options_apply(const SensorOptions& o, StationDevices& devices, std::string& error) {
  devices.weather().set(o.weather);
  if (!o.weather_file.empty() && !devices.weather().load_csv(o.weather_file, error)) {
    return false;
  }
  for (const SensorFaultOption& f : o.faults) {
    SensorModel* s = devices.sensor(f.sensor);
    if (s == nullptr) {
      error = "--sensor-fault: no sensor " + f.sensor + " (ds18b20, bme280, dht22)";
      return false;
    }
    if (!s->fail(f.mode, static_cast<vm::cycles_t>(f.seconds * vm::CORE_HZ))) {
      error = "--sensor-fault: " + f.sensor + " has no failure " + f.mode;
      return false;
    }
  }
  return true;
}

}  // namespace sim
