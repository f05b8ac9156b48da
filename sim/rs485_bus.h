// The sensor bus behind USART2: a half-duplex RS-485 transceiver whose driver
// enable and (inverted) receiver enable are both wired to PA8. While PA8 is
// high the transceiver drives the bus and its receiver is off; while it is low
// the bus is only heard. Device models on the bus (a Modbus slave) use this
// line instead of the USART directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vm/board.h"

namespace sim {

class Rs485Bus {
 public:
  Rs485Bus(vm::UsartModel& usart, vm::GpioPort& te_port, int te_pin);
  // Called for every character the station puts on the bus.
  using Listener = std::function<void(uint8_t byte, vm::cycles_t at)>;
  void on_station_byte(Listener listener) { listeners_->push_back(std::move(listener)); }
  // A device sends at the line rate; each character reaches the station only
  // if its receiver is on (PA8 low) when the character arrives.
  void device_send(const uint8_t* data, size_t n) { usart_.inject(data, n); }
  // Characters the station sent with its driver off (never on the bus), and
  // device characters that arrived while the station was driving.
  uint64_t station_bytes_lost() const { return counts_->station_lost; }
  uint64_t device_bytes_lost() const { return counts_->device_lost; }

 private:
  struct Counts {
    uint64_t station_lost = 0;
    uint64_t device_lost = 0;
  };
  vm::UsartModel& usart_;
  // Shared with the hooks installed in the USART model, which outlive this object.
  std::shared_ptr<std::vector<Listener>> listeners_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace sim
