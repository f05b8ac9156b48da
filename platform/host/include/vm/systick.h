// SysTick timer of the virtual core.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class SysTickModel : public Model, public Clocked {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  void on_due(cycles_t at) override;
  uint64_t wraps() const { return wraps_; }

 private:
  void restart(cycles_t from);
  cycles_t period() const;
  cycles_t start_ = 0;  // moment the counter was last loaded from LOAD
  uint64_t wraps_ = 0;
};

SysTickModel& systick();

}  // namespace vm
