// ADC1 of the virtual board: power-up, calibration, a regular sequence of
// one channel in single or continuous mode. Conversions are worked out when
// the data register is read, from the time the converter has been running,
// so a continuous conversion costs no events.
#pragma once

#include <cstdint>

#include "stm32f100_regs.h"
#include "vm/audio.h"
#include "vm/model.h"

namespace vm {

class AdcModel : public Model, public Clocked {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  void on_due(cycles_t at) override;

  // What the input of `channel` hears; null is a silent input at mid-scale.
  // The source belongs to the caller and must outlive its use.
  void connect(uint8_t channel, AudioSource* source);
  // Conversions finished since power-on (for tests and reports).
  uint64_t conversions() const;
  bool converting() const { return converting_; }
  bool calibrated() const { return calibrated_; }
  // Device failure: reset calibration and calibration never finish.
  bool calibration_stuck = false;

 private:
  ADC_TypeDef* adc() const { return regs<ADC_TypeDef>(); }
  cycles_t conversion_cycles() const;
  uint8_t channel() const;
  uint16_t convert(cycles_t at) const;
  // Conversions completed by now, counted from the start of the sequence.
  uint64_t completed() const;
  uint64_t periods_in(cycles_t elapsed) const;
  void start(cycles_t from);
  void latch();

  static constexpr int CHANNELS = 18;
  AudioSource* sources_[CHANNELS] = {};
  bool converting_ = false;
  bool calibrated_ = false;
  cycles_t start_ = 0;
  cycles_t period_ = 0;
  double per_period_ = 0;  // 1 / period_
  uint64_t latched_ = 0;   // conversions whose result has reached DR
  uint64_t before_ = 0;    // conversions of earlier runs since power-on
  uint32_t cr2_busy_ = 0;  // RSTCAL/CAL while they run
  // The count of the last reading: `n` whole conversions and `rest` cycles
  // into the next at `elapsed` cycles from the start, and the step of time
  // from the reading before, in conversions and cycles (`step` NEVER: none).
  struct Count {
    cycles_t elapsed = 0;
    uint64_t n = 0;
    cycles_t rest = 0;
    cycles_t step = NEVER;
    uint64_t step_periods = 0;
    cycles_t step_rest = 0;
  };
  mutable Count count_;
};

AdcModel& adc1();

}  // namespace vm
