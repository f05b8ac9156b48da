// General-purpose and basic timers of the virtual chip: the counter, the
// update event and its interrupt.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class TimerModel : public Model, public Clocked {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  void on_due(cycles_t at) override;
  uint64_t updates() const { return updates_; }
  bool running() const;

 private:
  TIM_TypeDef* tim() const { return regs<TIM_TypeDef>(); }
  cycles_t period() const;
  void restart(cycles_t from);
  void update_irq();
  cycles_t start_ = 0;
  uint64_t updates_ = 0;
};

// TIM2 (200 kHz time base), TIM4 (tones) and TIM7 (sampling); the other
// timers are at vm::board().get<TimerModel>("TIM17") and the like.
TimerModel& tim2();
TimerModel& tim4();
TimerModel& tim7();

}  // namespace vm
