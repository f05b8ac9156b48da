#include "tools/wind_options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "devices/host_link.h"
#include "devices/host_tty.h"
#include "devices/modbus_slave.h"
#include "station_config.h"
#include "devices/station_devices.h"
#include "vm/usart.h"

namespace sim {
namespace {

// A serial device (a USB RS-485 adapter) or the slave side of a pseudo-terminal.
class SerialDevicePort : public HostPort {
 public:
  explicit SerialDevicePort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SerialDevicePort() override { ::close(fd_); }
  size_t read_some(uint8_t* buffer, size_t n) override {
    const ssize_t got = ::read(fd_, buffer, n);
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  void write_bytes(const uint8_t* data, size_t n) override {
    if (::write(fd_, data, n) < 0) {
      return;  // a full output buffer loses the bytes, as a line would
    }
  }
  std::string where() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

// The sensor-bus port's transceiver on the outside device's line: what the
// station drives onto the bus goes out at once, what the device sends is
// polled every character time and put on the bus at the line rate.
class SensorBusLink : public vm::Clocked {
 public:
  SensorBusLink(Rs485Bus& bus, HostPort& port)
      : bus_(bus), port_(port), station_(bus.on_station_byte([this](uint8_t byte, vm::cycles_t) {
          port_.write_bytes(&byte, 1);
        })) {
    schedule(vm::now());
  }
  void on_due(vm::cycles_t at) override {
    uint8_t buffer[64];
    const size_t n = port_.read_some(buffer, sizeof buffer);
    if (n > 0) {
      bus_.device_send(buffer, n);
    }
    schedule(at + vm::usart2().char_time());
  }

 private:
  Rs485Bus& bus_;
  HostPort& port_;
  vm::Subscription station_;
};

struct WindState {
  WindOptions options;
  std::unique_ptr<SerialDevicePort> port;
};

WindState& state() {
  static WindState s;
  return s;
}

}  // namespace

bool wind_open(const WindOptions& options) {
  state().options = options;
  if (options.sensor_bus.empty()) {
    return true;
  }
  const int fd = ::open(options.sensor_bus.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || !host_tty_make_raw(fd, _RTU_SLAVE_STOP_BITS == 2)) {
    std::perror(("sensor-bus: " + options.sensor_bus).c_str());
    if (fd >= 0) {
      ::close(fd);
    }
    return false;
  }
  state().port = std::make_unique<SerialDevicePort>(fd, options.sensor_bus);
  std::printf("sensor bus on %s (9600 8N%d, real time)\n", options.sensor_bus.c_str(), _RTU_SLAVE_STOP_BITS == 2 ? 2 : 1);
  return true;
}

void wind_boot(StationDevices& devices) {
  const WindOptions& o = state().options;
  if (o.wind_m_s > 0 || o.gust_m_s > 0 || o.direction > 0) {
    devices.anemometer().set_wind(o.wind_m_s, o.direction);
    devices.anemometer().set_gust(o.gust_m_s);
  }
  if (o.modbus_slave) {
    static ModbusSlave slave(devices.sensor_bus());  // lasts as long as the boot's process
    slave.set_wind(o.wind_m_s, o.direction);
  }
  if (state().port) {
    static SensorBusLink link(devices.sensor_bus(), *state().port);
  }
}

}  // namespace sim
