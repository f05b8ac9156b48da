// The weather and sensor options of velmora-sim: --temperature C,
// --pressure HPA, --humidity PCT (what every sensor measures), --weather FILE
// (a CSV of seconds and those values, followed in virtual time) and
// --sensor-fault NAME=MODE@SECONDS (repeatable).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "devices/station_devices.h"
#include "devices/weather.h"

namespace sim {

struct SensorFaultOption {
  std::string sensor, mode;
  double seconds;
};

struct SensorOptions {
  WeatherValues weather;
  std::string weather_file;
  std::vector<SensorFaultOption> faults;
};

constexpr const char* SENSOR_OPTIONS_USAGE =
    "                   [--temperature C] [--pressure HPA] [--humidity PCT] [--weather FILE]\n"
    "                   [--sensor-fault NAME=MODE@SECONDS]...\n";
constexpr const char* SENSOR_OPTIONS_HELP =
    "  --weather:   CSV lines seconds,celsius,hpa,percent, followed in virtual time\n"
    "  --sensor-fault: ds18b20=absent|stuck-low|crc|power-on-85, bme280=nack|bus-low|zero-divisor,\n"
    "               dht22=silent|stop-after-N|bad-checksum, or NAME=ok, from SECONDS on\n";

enum class OptionResult { NotMine, Taken, Bad };
// Takes option `a` if it is one of these; `value` gives its argument; Bad
// with `error` set for a bad value.
OptionResult sensor_option(const std::string& a, const std::function<const char*()>& value, SensorOptions& o,
                           std::string& error);
// Before the first boot: false with `error` set when the weather file
// cannot be used.
bool sensor_options_check(const SensorOptions& o, std::string& error);
// Sets the devices' weather and failures; false with `error` set when the
// weather file cannot be used or a failure is unknown.
bool sensor_options_apply(const SensorOptions& o, StationDevices& devices, std::string& error);

}  // namespace sim
