// General-purpose and basic timers of the virtual chip: the counter, the
// update event and its interrupt; channel 1 input capture of a pin with its
// DMA request (TIM17), and the count of an external clock on ETR (TIM3).
#pragma once

#include <cstdint>
#include <functional>

#include "vm/listeners.h"
#include "vm/model.h"

namespace vm {

class DmaModel;

// What is wired to a timer beyond its clock.
struct TimerWiring {
  char ti1_port = 0;          // channel 1 input pin, 0: none modelled
  int ti1_pin = -1;
  unsigned ti1_dma_channel = 0;  // DMA1 channel served by capture 1 requests, 0: none
  bool slave_controller = true;  // false: SMCR is reserved (TIM15..TIM17)
};

class TimerModel : public Model, public Clocked {
 public:
  explicit TimerModel(const ModelSpec& spec, TimerWiring wiring = {}) : Model(spec), wiring_(wiring), irq_(irq()) {}
  void reset() override;
  void wire(Board& board) override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  void on_due(cycles_t at) override;
  uint64_t updates() const { return updates_; }
  bool running() const;
  uint64_t captures() const { return captures_; }

  // The signal on ETR as the number of its rising (`falling` false) or
  // falling edges from the start of the run up to `at`; counted while the
  // timer is in external clock mode 2. Empty: ETR stays still.
  using EdgeCount = std::function<uint64_t(cycles_t at, bool falling)>;
  void connect_etr(EdgeCount edges) { etr_ = std::move(edges); }

 private:
  TIM_TypeDef* tim() const { return regs<TIM_TypeDef>(); }
  cycles_t period() const;
  bool etr_counting() const;
  uint64_t etr_edges() const;
  uint32_t counter_now() const;
  void restart(cycles_t from);
  void update_irq();
  void ti1_edge(bool level);
  TimerWiring wiring_;
  int irq_;  // its interrupt line, set at every update and capture
  DmaModel* dma_ = nullptr;
  Subscription ti1_;
  EdgeCount etr_;
  cycles_t start_ = 0;
  uint32_t counter_at_start_ = 0;
  uint64_t etr_edges_at_start_ = 0;
  // The cycles from one update to the next while the set-up of the last
  // start (prescaler, reload, mode) stands, at the clock of then; 0: none.
  // Every write that changes that set-up starts the timer afresh.
  cycles_t reload_period_ = 0;
  cycles_t reload_clock_ = 0;
  uint64_t updates_ = 0;
  uint64_t captures_ = 0;
};

// TIM2 (200 kHz time base), TIM3 (vane on ETR), TIM4 (tones), TIM7
// (sampling) and TIM17 (anemometer capture).
TimerModel& tim2();
TimerModel& tim3();
TimerModel& tim4();
TimerModel& tim7();
TimerModel& tim17();

}  // namespace vm
