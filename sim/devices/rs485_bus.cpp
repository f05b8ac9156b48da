#include "devices/rs485_bus.h"

namespace sim {

Rs485Bus::Rs485Bus(vm::UsartModel& usart, vm::GpioModel& te_port, int te_pin)
    : usart_(usart),
      te_port_(te_port),
      te_pin_(te_pin),
      transmit_(usart.on_transmit([this](uint8_t byte, vm::cycles_t at) {
        if (!te_port_.level(te_pin_)) {
          ++station_lost_;  // the transceiver's driver is off: nothing reaches the bus
          return;
        }
        station_bytes_.notify(byte, at);
      })),
      arrival_(usart.on_arrival([this](uint8_t, bool& reaches_pin) {
        if (te_port_.level(te_pin_)) {
          ++device_lost_;  // the receiver is off while the station drives
          reaches_pin = false;
        }
      })) {}

}  // namespace sim
