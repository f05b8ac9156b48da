// DAC of the virtual board, channel 1 (PA4): the data holding register moves
// to the output at once without a trigger, or at the selected software
// trigger. Each change of the output is handed to the listeners.
#pragma once

#include <cstdint>

#include "stm32f100_regs.h"
#include "vm/listeners.h"
#include "vm/model.h"

namespace vm {

class DacModel : public Model {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;

  // Called with the 12-bit output code at every conversion of channel 1.
  using OutputListener = Listeners<uint16_t, cycles_t>::Listener;  // (code, at)
  Subscription on_output(OutputListener listener) { return listeners_.add(std::move(listener)); }
  uint16_t output() const { return dor1_; }
  uint64_t conversions() const { return conversions_; }

 private:
  void convert();
  uint32_t cr_ = 0;
  uint16_t dhr1_ = 0;
  uint16_t dor1_ = 0;
  uint64_t conversions_ = 0;
  Listeners<uint16_t, cycles_t> listeners_;
};

DacModel& dac();

}  // namespace vm
