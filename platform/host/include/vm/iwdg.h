// Independent watchdog of the virtual chip: key register, prescaler and
// reload, clocked by the LSI; an expiry resets the chip.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class IwdgModel : public Model, public Clocked {
 public:
  using Model::Model;
  // The internal low-speed oscillator: 40 kHz nominal, 30 to 60 kHz from
  // chip to chip, so the timeout of a given set-up varies by a factor of two.
  static constexpr uint32_t LSI_NOMINAL_HZ = 40000;
  static constexpr uint32_t LSI_MIN_HZ = 30000;
  static constexpr uint32_t LSI_MAX_HZ = 60000;
  uint32_t lsi_hz = LSI_NOMINAL_HZ;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  void on_due(cycles_t at) override;
  bool running() const { return running_; }
  uint64_t reloads() const { return reloads_; }
  cycles_t last_reload() const { return last_reload_; }
  cycles_t timeout() const;

 private:
  bool running_ = false, unlocked_ = false;
  uint32_t pr_ = 0, rlr_ = 0xFFF;
  uint64_t reloads_ = 0;
  cycles_t last_reload_ = 0;
};

IwdgModel& iwdg();

}  // namespace vm
