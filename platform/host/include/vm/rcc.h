// Reset and clock control of the virtual chip: oscillators with their
// start-up times, the PLL, the system clock switch and the reset flags. The
// enable bits that gate the other models are plain cells read by the bus.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class RccModel : public Model, public Clocked {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  void on_due(cycles_t at) override;
  uint32_t hclk() const;
  // Device failure: the 8 MHz crystal does not oscillate.
  bool crystal_dead = false;

 private:
  uint32_t cr_ = 0;
  cycles_t hse_ready_at_ = NEVER;
  cycles_t pll_ready_at_ = NEVER;
  uint32_t csr_flags_ = 0;
  // Works out cycles_per_clock() afresh after a change of CFGR or CFGR2.
  void clock_configured();
};

RccModel& rcc();

// Core clock after the RCC configuration, for models that count clocks.
uint32_t hclk_hz();
// Cycles of the 24 MHz virtual time per peripheral clock period. Asked at
// every timer period, it is kept by the RCC model and changes only with the
// clock configuration.
extern cycles_t g_cycles_per_clock;
inline cycles_t cycles_per_clock() { return g_cycles_per_clock; }

}  // namespace vm
