// What the sensor models share: the supply switch that powers them, and
// failures that set in at given moments of virtual time. A failure that hangs
// the part (it holds its line low) lasts until the supply has gone off and
// come on again after it began; the others last until the next change.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vm/gpio.h"
#include "vm/listeners.h"

namespace sim {

struct FaultMode {
  std::string name = "ok";  // "ok" or one of the model's modes
  int count = 0;            // a mode's number, as in "stop-after-12"
};

class SensorModel {
 public:
  // `supply_port`/`supply_pin`: the switched supply output the part hangs on.
  SensorModel(const char* name, char supply_port, int supply_pin, std::vector<std::string> modes,
              std::vector<std::string> hang_modes);
  virtual ~SensorModel() = default;
  SensorModel(const SensorModel&) = delete;
  SensorModel& operator=(const SensorModel&) = delete;

  const char* name() const { return name_; }
  // "MODE" or "MODE-N" from `from` on; false for a mode this part does not know.
  bool fail(const std::string& mode, vm::cycles_t from);
  bool fail(const std::string& mode) { return fail(mode, vm::now()); }
  // Every mode this part knows (a trailing "-N" takes a number).
  const std::vector<std::string>& modes() const { return modes_; }
  // The failure in force now ("ok" when none, or a hang the supply has ended).
  FaultMode fault() const;
  bool powered() const;

 protected:
  // Called when the supply comes on or goes off.
  virtual void on_power(bool on) = 0;

 private:
  struct Entry {
    vm::cycles_t from;
    FaultMode mode;
  };
  const char* name_;
  vm::GpioModel& supply_;
  int supply_pin_;
  std::vector<std::string> modes_, hang_modes_;
  std::vector<Entry> faults_;
  vm::cycles_t last_power_on_ = 0, last_power_off_ = 0;
  bool seen_off_ = false;
  vm::Subscription supply_watch_;
};

}  // namespace sim
