// System control block of the virtual core: CPUID, the priority grouping,
// the system handler priorities, SysTick pending and the reset request.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class ScbModel : public Model {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  uint32_t shpr(int index) const;
  uint32_t prigroup() const { return prigroup_; }

 private:
  uint32_t prigroup_ = 0;
};

ScbModel& scb();

}  // namespace vm
