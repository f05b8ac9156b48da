// GPIO port of the virtual chip: CNF/MODE per pin, output data, pull-up and
// pull-down inputs, open drain, and the outside world's side of the pins.
#pragma once

#include <cstdint>

#include "vm/listeners.h"
#include "vm/model.h"

namespace vm {

class GpioModel : public Model {
 public:
  explicit GpioModel(const ModelSpec& spec);
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;

  char port() const { return port_; }
  // An outside device drives an input pin (or lets it float again).
  void drive(int pin, bool level);
  void release(int pin);
  // The level the pin shows to the outside world.
  bool level(int pin) const;
  uint32_t mode_field(int pin) const;
  // Called whenever a pin's outside level changes.
  using ChangeListener = Listeners<int, bool, cycles_t>::Listener;  // (pin, level, at)
  Subscription on_change(ChangeListener listener) { return listeners_.add(std::move(listener)); }

 private:
  // The levels at the pins: worked out at each change, read at every access.
  uint32_t idr() const { return idr_; }
  uint32_t levels() const;
  void set_odr(uint32_t odr);
  void set_modes(uint32_t crl, uint32_t crh);
  void notify(uint32_t before);
  char port_;
  uint32_t crl_ = 0x44444444, crh_ = 0x44444444, odr_ = 0;
  // Pins by mode, kept with crl_ and crh_: outputs, open-drain outputs and
  // inputs with pull-up (the input level read every access is then a few
  // masks, not a walk over the pins).
  uint32_t outputs_ = 0, open_drain_ = 0, pull_ups_ = 0;
  uint32_t driven_ = 0, drive_level_ = 0;
  uint32_t idr_ = 0;
  Listeners<int, bool, cycles_t> listeners_;
};

}  // namespace vm
