// The devices wired to the station's board, as a station owner has them: the
// radio (receive audio into PC1, transmit audio from PA4 with PTT on PC3), the
// host computer on the KISS port (USART1), the RS-485 sensor bus (USART2,
// transmit enable on PA8), the anemometer and vane (PB9, PD2) and the weather
// sensors, which all measure one Weather: the DS18B20 on the one-wire pins
// and the second, supervised supply (PB8), the BME280 on I2C1 and the DHT22
// on PC4 on the first (PA6). velmora-sim, velmora-decode and the
// whole-station tests attach them through this one fixture.
// Wiring survives a power-on, so the fixture can be made before or after it;
// everything detaches when the fixture goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/anemometer.h"
#include "devices/bme280.h"
#include "devices/dht22.h"
#include "devices/ds18b20.h"
#include "devices/host_link.h"
#include "devices/kiss_host.h"
#include "devices/radio_tx.h"
#include "devices/rs485_bus.h"
#include "vm/audio.h"
#include "devices/weather.h"

namespace sim {

class StationDevices {
 public:
  StationDevices();
  ~StationDevices();
  StationDevices(const StationDevices&) = delete;
  StationDevices& operator=(const StationDevices&) = delete;

  // What the radio's receiver hears; null is a silent input. The source
  // belongs to the caller and must outlive its use.
  void radio_in(vm::AudioSource* audio);
  RadioTx& radio_tx() { return radio_tx_; }
  const RadioTx& radio_tx() const { return radio_tx_; }
  KissHost& host() { return host_; }
  const KissHost& host() const { return host_; }
  Rs485Bus& sensor_bus() { return sensor_bus_; }
  // Connected when first asked for: a board without one has a silent vane
  // (and the virtual board runs a little faster).
  Anemometer& anemometer();
  Weather& weather() { return weather_; }
  Ds18b20& ds18b20() { return ds18b20_; }
  Bme280& bme280() { return bme280_; }
  Dht22& dht22() { return dht22_; }
  // The sensor model called `name` ("ds18b20", "bme280", "dht22"); null if none.
  SensorModel* sensor(const std::string& name);
  // Bridges the KISS port to a host port as well (a pseudo-terminal, a TCP client).
  void connect_host_port(HostPort& port);

 private:
  RadioTx radio_tx_;
  KissHost host_;
  Rs485Bus sensor_bus_;
  std::unique_ptr<Anemometer> anemometer_;
  Weather weather_;
  Ds18b20 ds18b20_;
  Bme280 bme280_;
  Dht22 dht22_;
  std::vector<std::unique_ptr<HostLink>> host_links_;
};

}  // namespace sim
