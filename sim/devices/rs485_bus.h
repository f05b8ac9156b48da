// The sensor bus behind USART2: a half-duplex RS-485 transceiver whose driver
// enable and (inverted) receiver enable are both wired to PA8. While PA8 is
// high the transceiver drives the bus and its receiver is off; while it is low
// the bus is only heard. Device models on the bus (a Modbus slave) use this
// line instead of the USART directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vm/gpio.h"
#include "vm/listeners.h"
#include "vm/usart.h"

namespace sim {

class Rs485Bus {
 public:
  // Wired to the USART and the transmit-enable pin while it exists.
  Rs485Bus(vm::UsartModel& usart, vm::GpioModel& te_port, int te_pin);
  Rs485Bus(const Rs485Bus&) = delete;
  Rs485Bus& operator=(const Rs485Bus&) = delete;
  // Called for every character the station puts on the bus.
  vm::Subscription on_station_byte(std::function<void(uint8_t byte, vm::cycles_t at)> listener) {
    return station_bytes_.add(std::move(listener));
  }
  // A device sends at the line rate; each character reaches the station only
  // if its receiver is on (PA8 low) when the character arrives.
  void device_send(const uint8_t* data, size_t n) { usart_.inject(data, n); }
  // Characters the station sent with its driver off (never on the bus), and
  // device characters that arrived while the station was driving.
  uint64_t station_bytes_lost() const { return station_lost_; }
  uint64_t device_bytes_lost() const { return device_lost_; }

 private:
  vm::UsartModel& usart_;
  vm::GpioModel& te_port_;
  int te_pin_;
  uint64_t station_lost_ = 0;
  uint64_t device_lost_ = 0;
  vm::Listeners<uint8_t, vm::cycles_t> station_bytes_;
  vm::Subscription transmit_;
  vm::Subscription arrival_;
};

}  // namespace sim
