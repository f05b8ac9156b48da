// Alternate-function I/O of the virtual chip: the event output, the remap
// registers and the EXTI line sources. What the pins do with a remap is up to
// the models that use them; the EXTI model reads its line sources here.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class AfioModel : public Model {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  // The port ('A'..'G') whose pin `line` (0..15) drives EXTI line `line`.
  char exti_source(int line) const;
};

AfioModel& afio();

}  // namespace vm
