/*
 * Joins device models to the virtual board's shared peripherals: audio to the converter, the
 * RS-485 bus to USART2, host ports to USART1.
 */
#include "station_devices.h"

#include "board_pins.h"
#include "stm32f100.h"
#include "vm/adc.h"
#include "vm/board.h"
#include "vm/usart.h"

namespace sim {
namespace {
constexpr uint8_t RADIO_IN_CHANNEL = ADC_Channel_11;  // the converter channel of the audio input pin
constexpr const board_pin_t& RS485_TE = board_pin(BOARD_RS485_TE);
}  // namespace

StationDevices::StationDevices() : sensor_bus_(vm::usart2(), vm::board().gpio(RS485_TE.port), RS485_TE.pin) {}

// The converter is not owned here, so its channel is detached from the audio source when this
// object goes.
StationDevices::~StationDevices() { vm::adc1().connect(RADIO_IN_CHANNEL, nullptr); }

// Built on the first call; later calls return the same one.
Anemometer& StationDevices::anemometer() {
  if (!anemometer_) {
    anemometer_ = std::make_unique<Anemometer>();
  }
  return *anemometer_;
}

void StationDevices::radio_in(vm::AudioSource* audio) { vm::adc1().connect(RADIO_IN_CHANNEL, audio); }

void StationDevices::connect_host_port(HostPort& port) {
  host_links_.push_back(std::make_unique<HostLink>(vm::usart1(), port));
}

}  // namespace sim
