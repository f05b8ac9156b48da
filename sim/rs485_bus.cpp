#include "rs485_bus.h"

namespace sim {

Rs485Bus::Rs485Bus(vm::UsartModel& usart, vm::GpioPort& te_port, int te_pin)
    : usart_(usart), listeners_(std::make_shared<std::vector<Listener>>()), counts_(std::make_shared<Counts>()) {
  usart_.on_transmit([listeners = listeners_, counts = counts_, &te_port, te_pin](uint8_t byte, vm::cycles_t at) {
    if (!te_port.level(te_pin)) {
      ++counts->station_lost;  // the transceiver's driver is off: nothing reaches the bus
      return;
    }
    for (auto& l : *listeners) {
      l(byte, at);
    }
  });
  usart_.set_receive_gate([counts = counts_, &te_port, te_pin] {
    if (te_port.level(te_pin)) {
      ++counts->device_lost;  // the receiver is off while the station drives
      return false;
    }
    return true;
  });
}

}  // namespace sim
