// DS18B20 on the station's split one-wire pins: the chip pulls the line low
// through PC11 and reads it back on PC12. The line is the wired-AND of the
// chip's output and the part, pulled up by the board; the part answers a
// reset with a presence pulse and serves Skip ROM, Convert T and Read
// Scratchpad with the data sheet's slot timing. It measures the weather's
// temperature when told to convert, to 1/16 degC.
//
// Failures: "absent" (the line reads high), "stuck-low" (the part hangs with
// the line low, until a power cycle), "crc" (a wrong CRC byte), "power-on-85"
// (the scratchpad keeps its power-on 85 degC). Unpowered, it is absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/sensor_model.h"
#include "vm/vm.h"
#include "devices/weather.h"

namespace sim {

class Ds18b20 : public SensorModel, public vm::Clocked {
 public:
  Ds18b20(const Weather& weather, char supply_port, int supply_pin);
  ~Ds18b20() override;
  void on_due(vm::cycles_t at) override;
  // The scratchpad the part would send now (for tests).
  std::vector<uint8_t> scratchpad() const;
  // A part out of order: Read Scratchpad sends these nine bytes as they
  // stand, CRC byte included, and resets get a presence pulse only if
  // `presence`; nullopt: the part's own answers again.
  struct Scripted {
    std::array<uint8_t, 9> scratchpad;
    bool presence;
  };
  void script(std::optional<Scripted> answers) { scripted_ = answers; }
  // Conversions and scratchpad reads served, resets answered.
  unsigned conversions() const { return conversions_; }
  unsigned presences() const { return presences_; }

  static constexpr uint16_t POWER_ON_RAW = 0x0550;  // 85 degC

 protected:
  void on_power(bool on) override;

 private:
  enum class Step : uint8_t { Command, Function, Read };
  enum class Action : uint8_t { None, PresenceStart, PresenceEnd, SampleBit, ReleaseBit };
  void on_line(bool high, vm::cycles_t at);
  void pull(bool low);
  void drive_input();
  void end_byte();
  bool answering() const;

  const Weather& weather_;
  vm::GpioModel& port_;
  int out_pin_, in_pin_;
  bool chip_low_ = false;
  bool part_low_ = false;
  vm::cycles_t fell_at_ = 0;
  Step step_ = Step::Command;
  Action action_ = Action::None;
  uint8_t byte_ = 0;
  int bit_ = 0;
  std::vector<uint8_t> out_;  // bytes being read out
  size_t out_at_ = 0;
  uint16_t raw_ = POWER_ON_RAW;
  std::optional<Scripted> scripted_;
  unsigned conversions_ = 0, presences_ = 0;
  vm::Subscription line_watch_;
};

}  // namespace sim
