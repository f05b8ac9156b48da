// NVIC of the virtual core: enable bits and priorities per line. Pending and
// active state live in the core (exceptions.cpp), which arbitrates.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class NvicModel : public Model {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  bool enabled(int irq) const { return (enabled_[irq >> 5] >> (irq & 31)) & 1u; }
  int priority(int irq) const;

 private:
  uint32_t enabled_[8] = {};
};

NvicModel& nvic();

}  // namespace vm
