// Power control of the virtual chip: only what the board uses, the backup
// domain write protection (PWR_CR.DBP) that the BKP model obeys.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class PwrModel : public Model {
 public:
  using Model::Model;
  void reset() override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
};

}  // namespace vm
