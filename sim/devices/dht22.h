// DHT22 (AM2302) on PC4, an open-drain line pulled up by the board: after
// the chip has held the line low for at least 800 us and released it, the
// part answers 30 us later with 80 us low, 80 us high, then 40 bits, each
// 50 us low and 26 us (0) or 70 us (1) high, and a last 50 us low. The bits
// carry the weather's humidity and temperature in tenths and their checksum.
//
// Failures: "silent" (no answer), "stop-after-N" (the part stops after N
// bits, line released), "bad-checksum". Unpowered, it is silent.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devices/sensor_model.h"
#include "vm/vm.h"
#include "devices/weather.h"

namespace sim {

class Dht22 : public SensorModel, public vm::Clocked {
 public:
  Dht22(const Weather& weather, char supply_port, int supply_pin);
  ~Dht22() override;
  void on_due(vm::cycles_t at) override;
  // The five bytes the part sends for these values.
  static std::array<uint8_t, 5> frame_for(const WeatherValues& v);
  // A part out of order: each start signal is answered, 30 us after its
  // end, with the line held low and released in turn for these durations
  // (low first), then released for good; empty: the part's own answers again.
  void script(std::vector<vm::cycles_t> durations) { scripted_ = std::move(durations); }
  unsigned answers() const { return answers_; }

 protected:
  void on_power(bool on) override;

 private:
  void on_line(bool high, vm::cycles_t at);
  void answer_scripted(vm::cycles_t start_end);

  const Weather& weather_;
  vm::GpioModel& port_;
  int pin_;
  bool part_low_ = false;
  vm::cycles_t fell_at_ = 0;
  bool chip_low_ = false;
  // Level changes still to come: (at, low).
  std::vector<std::pair<vm::cycles_t, bool>> plan_;
  size_t next_ = 0;
  unsigned answers_ = 0;
  std::vector<vm::cycles_t> scripted_;
  vm::Subscription line_watch_;
};

}  // namespace sim
