// MCU debug component of the virtual chip: the device identity and the
// freeze-in-debug bits, which change nothing here since no debugger halts
// the core.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class DbgmcuModel : public Model {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
};

}  // namespace vm
