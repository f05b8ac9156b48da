// External interrupt controller of the virtual chip, GPIO lines 0 to 15: the
// edge detectors on the pin AFIO selects for each line, the pending bits
// (write 1 to clear), the software trigger and the interrupt lines EXTI0..4,
// EXTI9_5 and EXTI15_10. Lines 16 and 17 (PVD, RTC alarm) have no source on
// this board and keep only their register bits.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/listeners.h"
#include "vm/model.h"

namespace vm {

class AfioModel;

class ExtiModel : public Model {
 public:
  using Model::Model;
  void wire(Board& board) override;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;

 private:
  void on_pin(char port, int pin, bool level);
  void pend(uint32_t lines);
  void update_irqs();
  AfioModel* afio_ = nullptr;
  uint32_t pr_ = 0;
  std::vector<Subscription> pins_;
};

}  // namespace vm
