#include "station_devices.h"

#include "stm32f100.h"
#include "vm/adc.h"
#include "vm/board.h"
#include "vm/usart.h"

namespace sim {
namespace {
constexpr uint8_t RADIO_IN_CHANNEL = ADC_Channel_11;  // PC1
constexpr char RS485_TE_PORT = 'A';
constexpr int RS485_TE_PIN = 8;
}  // namespace

StationDevices::StationDevices() : sensor_bus_(vm::usart2(), vm::board().gpio(RS485_TE_PORT), RS485_TE_PIN) {}

StationDevices::~StationDevices() { vm::adc1().connect(RADIO_IN_CHANNEL, nullptr); }

void StationDevices::radio_in(vm::AudioSource* audio) { vm::adc1().connect(RADIO_IN_CHANNEL, audio); }

void StationDevices::connect_host_port(HostPort& port) {
  host_links_.push_back(std::make_unique<HostLink>(vm::usart1(), port));
}

}  // namespace sim
