// velmora-sim's wind and sensor-bus options: the anemometer and vane set to a
// wind, the built-in libmodbus slave on the RS-485 bus serving that wind in
// the reference register layout, or the sensor-bus port bridged to a serial
// device or pseudo-terminal where an outside Modbus slave answers.
#pragma once

#include <string>

namespace sim {

class StationDevices;

struct WindOptions {
  double wind_m_s = 0.0;
  double gust_m_s = 0.0;
  double direction = 0.0;
  bool modbus_slave = false;
  std::string sensor_bus;  // path of a serial device; empty: the virtual bus only
};
// Before the first boot: opens the sensor-bus device; false with a message.
bool wind_open(const WindOptions& options);
// In each boot, after power-on, on the boot's devices.
void wind_boot(StationDevices& devices);

}  // namespace sim
