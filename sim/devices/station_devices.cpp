/*
 * Builds the simulated devices around the virtual board and ties them to its ports, supply pins
 * and converter channel. The three sensors share one Weather, so a change there reaches them all.
 * The anemometer and the host links are made only on request, and the destructor takes the radio's
 * source off the converter.
 */
#include "devices/station_devices.h"

#include "board_pins.h"
#include "stm32f100.h"
#include "vm/adc.h"
#include "vm/board.h"
#include "vm/usart.h"

namespace sim {
namespace {
constexpr uint8_t RADIO_IN_CHANNEL = ADC_Channel_11;  // the converter channel of the audio input pin
constexpr const board_pin_t& RS485_TE = board_pin(BOARD_RS485_TE);
constexpr const board_pin_t& SUPPLY_1 = board_pin(BOARD_SENSOR_SUPPLY_1);
constexpr const board_pin_t& SUPPLY_2 = board_pin(BOARD_SENSOR_SUPPLY_2);
}  // namespace

// Members are built in the order the class declares them, so weather_ exists before the sensors
// that receive it.
StationDevices::StationDevices()
    : sensor_bus_(vm::usart2(), vm::board().gpio(RS485_TE.port), RS485_TE.pin),
      ds18b20_(weather_, SUPPLY_2.port, SUPPLY_2.pin),
      bme280_(weather_, SUPPLY_1.port, SUPPLY_1.pin),
      dht22_(weather_, SUPPLY_1.port, SUPPLY_1.pin) {}

SensorModel* StationDevices::sensor(const std::string& name) {
  for (SensorModel* s : std::initializer_list<SensorModel*>{&ds18b20_, &bme280_, &dht22_}) {
    if (name == s->name()) {
      return s;
    }
  }
  return nullptr;
}

StationDevices::~StationDevices() { vm::adc1().connect(RADIO_IN_CHANNEL, nullptr); }

Anemometer& StationDevices::anemometer() {
  if (!anemometer_) {
    anemometer_ = std::make_unique<Anemometer>();
  }
  return *anemometer_;
}

void StationDevices::radio_in(vm::AudioSource* audio) { vm::adc1().connect(RADIO_IN_CHANNEL, audio); }

void StationDevices::connect_host_port(HostPort& port) {
  // Held by pointer, so a link keeps its address when the vector grows.
  host_links_.push_back(std::make_unique<HostLink>(vm::usart1(), port));
}

}  // namespace sim
