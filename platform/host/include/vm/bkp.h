// Backup data registers of the virtual chip: kept in persistent() so they
// survive a reset, writable only while the backup domain is unlocked
// (PWR_CR.DBP).
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class BkpModel : public Model {
 public:
  using Model::Model;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
};

}  // namespace vm
