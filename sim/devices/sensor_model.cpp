/*
 * Keeps a time-ordered list of failures for one sensor and works out on demand which is in force.
 * fail() checks a mode against the known names and files it under its start time, and fault()
 * takes the latest entry that has begun. The supply callback notes when power went off and on,
 * which is how fault() knows that a hang has ended.
 */
#include "devices/sensor_model.h"

#include <algorithm>
#include <cstdlib>

#include "vm/board.h"

namespace sim {

SensorModel::SensorModel(const char* name, char supply_port, int supply_pin, std::vector<std::string> modes,
                         std::vector<std::string> hang_modes)
    : name_(name),
      supply_(vm::board().gpio(supply_port)),
      supply_pin_(supply_pin),
      modes_(std::move(modes)),
      hang_modes_(std::move(hang_modes)) {
  modes_.insert(modes_.begin(), "ok");
  supply_watch_ = supply_.on_change([this](int pin, bool level, vm::cycles_t at) {
    if (pin == supply_pin_) {
      (level ? last_power_on_ : last_power_off_) = at;
      seen_off_ = seen_off_ || !level;
      on_power(level);
    }
  });
}

bool SensorModel::powered() const { return supply_.level(supply_pin_); }

bool SensorModel::fail(const std::string& mode, vm::cycles_t from) {
  FaultMode m{mode, 0};
  for (const std::string& known : modes_) {
    if (known == mode) {
      faults_.push_back({from, m});
      // Entries with equal times keep the order they were added in, so the one added last wins in
      // fault().
      std::stable_sort(faults_.begin(), faults_.end(), [](const Entry& a, const Entry& b) { return a.from < b.from; });
      return true;
    }
    const size_t n = known.size();
    // With "stop-after-N" known, the first 11 characters of "stop-after-12" must match, dash
    // included; the name becomes "stop-after" and the count 12.
    if (n > 2 && known.compare(n - 2, 2, "-N") == 0 && mode.size() > n - 1 && mode.compare(0, n - 1, known, 0, n - 1) == 0) {
      char* end = nullptr;
      const long count = std::strtol(mode.c_str() + n - 1, &end, 10);
      if (*end != '\0' || count < 0) {
        return false;
      }
      m.name = known.substr(0, n - 2);
      m.count = static_cast<int>(count);
      faults_.push_back({from, m});
      std::stable_sort(faults_.begin(), faults_.end(), [](const Entry& a, const Entry& b) { return a.from < b.from; });
      return true;
    }
  }
  return false;
}

FaultMode SensorModel::fault() const {
  const vm::cycles_t t = vm::now();
  const Entry* in_force = nullptr;
  for (const Entry& e : faults_) {
    if (e.from <= t) {
      in_force = &e;
    }
  }
  if (in_force == nullptr) {
    return {};
  }
  const bool hang = std::find(hang_modes_.begin(), hang_modes_.end(), in_force->mode.name) != hang_modes_.end();
  // seen_off_ tells a real switch-off from the initial zero: without it, a hang from time 0 would
  // end at the first power-on.
  if (hang && seen_off_ && last_power_off_ >= in_force->from && last_power_on_ > last_power_off_) {
    return {};  // the power cycle has restarted the part
  }
  return in_force->mode;
}

}  // namespace sim
