// ADC1 model.
#include "vm/adc.h"

#include <algorithm>
#include <cstring>

#include "vm/board.h"
#include "vm/rcc.h"

namespace vm {
namespace {

// Sampling times of the SMPx codes and the fixed 12.5 conversion clocks, in
// half ADC clocks (RM0041 section 10.11.4).
constexpr uint32_t SAMPLE_HALF_CLOCKS[8] = {3, 15, 27, 57, 83, 111, 143, 479};
constexpr uint32_t CONVERSION_HALF_CLOCKS = 25;
constexpr uint32_t RESET_CALIBRATION_CLOCKS = 2;
constexpr uint32_t CALIBRATION_CLOCKS = 83;  // tCAL
constexpr uint16_t ADC_FULL_SCALE = 4095;
constexpr uint32_t ALIGN_LEFT_SHIFT = 4;
constexpr uint32_t CR2_HW_CLEARED = ADC_CR2_RSTCAL | ADC_CR2_CAL;
constexpr uint32_t CR2_SWSTART_TRIGGER = ADC_CR2_EXTTRIG | ADC_CR2_EXTSEL_SWSTART;

// Core cycles per ADC clock: HCLK, then the APB2 and ADC prescalers.
cycles_t adc_clock_cycles() {
  const uint32_t cfgr = periph<RCC_TypeDef>(RCC_BASE)->CFGR.cell;
  const uint32_t ppre2 = (cfgr & RCC_CFGR_PPRE2_MASK) >> 11;
  const cycles_t apb2_div = (ppre2 & 4u) != 0 ? cycles_t{2} << (ppre2 & 3u) : 1;
  const cycles_t adc_div = 2 * (((cfgr & RCC_CFGR_ADCPRE_MASK) >> 14) + 1);
  return cycles_per_clock() * apb2_div * adc_div;
}

// The radio's receive audio is on channel 11 (PC1).
const Registered<AdcModel> adc1_model({"ADC1", ADC1_BASE, 0x400, apb2_clock(RCC_APB2ENR_ADC1EN)});

}  // namespace

AdcModel& adc1() {
  static AdcModel& model = board().get<AdcModel>("ADC1");
  return model;
}

void AdcModel::reset() {
  std::memset(static_cast<void*>(adc()), 0, sizeof(ADC_TypeDef));
  converting_ = false;
  calibrated_ = false;
  start_ = 0;
  period_ = 0;
  latched_ = 0;
  before_ = 0;
  cr2_busy_ = 0;
  schedule(NEVER);
}

void AdcModel::connect(uint8_t ch, AudioSource* source) {
  if (ch < CHANNELS) {
    sources_[ch] = source;
  }
}

uint8_t AdcModel::channel() const { return static_cast<uint8_t>(adc()->SQR3.cell & ADC_SQR3_SQ1_MASK); }

cycles_t AdcModel::conversion_cycles() const {
  const uint32_t ch = channel();
  const uint32_t smpr = ch >= ADC_SMPR1_FIRST_CHANNEL ? adc()->SMPR1.cell : adc()->SMPR2.cell;
  const uint32_t field = ch >= ADC_SMPR1_FIRST_CHANNEL ? ch - ADC_SMPR1_FIRST_CHANNEL : ch;
  const uint32_t code = (smpr >> (field * ADC_SMPR_FIELD_BITS)) & ADC_SMPR_FIELD_MASK;
  return (SAMPLE_HALF_CLOCKS[code] + CONVERSION_HALF_CLOCKS) / 2 * adc_clock_cycles();
}

uint16_t AdcModel::convert(cycles_t at) const {
  const uint8_t ch = channel();
  AudioSource* source = ch < CHANNELS ? sources_[ch] : nullptr;
  const uint16_t code = std::min<uint16_t>(source != nullptr ? source->sample_at(at) : AUDIO_MID_SCALE,
                                           ADC_FULL_SCALE);
  return (adc()->CR2.cell & ADC_CR2_ALIGN) != 0 ? static_cast<uint16_t>(code << ALIGN_LEFT_SHIFT) : code;
}

// elapsed / period_ by a multiplication with the period's inverse, within
// one of the exact quotient (the elapsed cycles stay far below 2^53) and
// then made exact.
uint64_t AdcModel::periods_in(cycles_t elapsed) const {
  uint64_t n = static_cast<uint64_t>(static_cast<double>(elapsed) * per_period_);
  if (n * period_ > elapsed) {
    --n;
  } else if (elapsed - n * period_ >= period_) {
    ++n;
  }
  return n;
}

uint64_t AdcModel::completed() const {
  if (!converting_) {
    return latched_;
  }
  // The sampling interrupt reads about 20 conversions apart, at the same
  // pace period after period: a step of time equal to the last one adds its
  // whole conversions and its remainder to the count of the last reading.
  const cycles_t elapsed = now() - start_;
  const cycles_t step = elapsed - count_.elapsed;
  if (step == count_.step) {
    count_.rest += count_.step_rest;
    count_.n += count_.step_periods + (count_.rest >= period_ ? 1 : 0);
    count_.rest -= count_.rest >= period_ ? period_ : 0;
  } else {
    count_.n = periods_in(elapsed);
    count_.rest = elapsed - count_.n * period_;
    count_.step = step;
    count_.step_periods = periods_in(step);
    count_.step_rest = step - count_.step_periods * period_;
  }
  count_.elapsed = elapsed;
  return (adc()->CR2.cell & ADC_CR2_CONT) != 0 ? count_.n : std::min<uint64_t>(count_.n, 1);
}

uint64_t AdcModel::conversions() const { return before_ + completed(); }

void AdcModel::start(cycles_t from) {
  latch();
  before_ += latched_;
  latched_ = 0;
  start_ = from;
  period_ = conversion_cycles();
  per_period_ = 1.0 / static_cast<double>(period_);
  count_ = Count{};
  converting_ = true;
  adc()->SR.cell |= ADC_SR_STRT;
}

// Brings DR up to the latest finished conversion; its input was sampled at
// the start of that conversion.
void AdcModel::latch() {
  if (!converting_) {
    return;
  }
  const uint64_t n = completed();
  if (n > latched_) {
    adc()->DR.cell = convert(start_ + (n - 1) * period_);
    adc()->SR.cell |= ADC_SR_EOC;
    latched_ = n;
  }
  if ((adc()->CR2.cell & ADC_CR2_CONT) == 0 && latched_ >= 1) {
    converting_ = false;  // a single conversion has ended
  }
}

uint32_t AdcModel::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(ADC_TypeDef, SR):
      latch();
      return cell;
    case offsetof(ADC_TypeDef, DR):
      latch();
      adc()->SR.cell &= ~ADC_SR_EOC;  // cleared by reading the data
      return cell;
    case offsetof(ADC_TypeDef, CR2):
      return cell | cr2_busy_;
    default:
      return cell;
  }
}

void AdcModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(ADC_TypeDef, SR):
      latch();
      cell &= value;  // flags are cleared by writing 0
      return;
    case offsetof(ADC_TypeDef, CR2): {
      const uint32_t before = cell | cr2_busy_;
      const bool was_on = (before & ADC_CR2_ADON) != 0;
      const bool on = (value & ADC_CR2_ADON) != 0;
      latch();
      cell = value & ~(CR2_HW_CLEARED | ADC_CR2_SWSTART);
      if (!on) {
        converting_ = false;
        cr2_busy_ = 0;
        schedule(NEVER);
        return;
      }
      if (!was_on) {
        return;  // power-up; the next ADON write starts converting
      }
      // ADON written again with nothing else changed starts the regular
      // sequence (a write that changes other bits does not), as does
      // SWSTART when the software trigger is selected.
      const bool adon_start = (value & ~ADC_CR2_ADON) == (before & ~ADC_CR2_ADON);
      const bool sw_start = (value & ADC_CR2_SWSTART) != 0 && (value & CR2_SWSTART_TRIGGER) == CR2_SWSTART_TRIGGER;
      if ((value & ADC_CR2_RSTCAL) != 0 && (cr2_busy_ & ADC_CR2_RSTCAL) == 0) {
        cr2_busy_ |= ADC_CR2_RSTCAL;
        calibrated_ = false;
        schedule(calibration_stuck ? NEVER : now() + RESET_CALIBRATION_CLOCKS * adc_clock_cycles());
      } else if ((value & ADC_CR2_CAL) != 0 && cr2_busy_ == 0) {
        cr2_busy_ |= ADC_CR2_CAL;
        schedule(calibration_stuck ? NEVER : now() + CALIBRATION_CLOCKS * adc_clock_cycles());
      } else if (adon_start || sw_start) {
        start(now());
      }
      return;
    }
    default:
      cell = value;
  }
}

void AdcModel::on_due(cycles_t) {
  if ((cr2_busy_ & ADC_CR2_RSTCAL) != 0) {
    cr2_busy_ &= ~ADC_CR2_RSTCAL;
  } else if ((cr2_busy_ & ADC_CR2_CAL) != 0) {
    cr2_busy_ &= ~ADC_CR2_CAL;
    calibrated_ = true;
  }
}

std::vector<RegisterBits> AdcModel::registers() const {
  return {
      {"SR", offsetof(ADC_TypeDef, SR), ALL_BITS},  // flags cleared by writing 0
      {"CR1", offsetof(ADC_TypeDef, CR1), 0},       // no scan, no analog watchdog, no interrupt
      {"CR2", offsetof(ADC_TypeDef, CR2),
       ADC_CR2_ADON | ADC_CR2_CONT | ADC_CR2_CAL | ADC_CR2_RSTCAL | ADC_CR2_ALIGN | ADC_CR2_EXTSEL_MASK |
           ADC_CR2_EXTTRIG | ADC_CR2_SWSTART},
      {"SMPR1", offsetof(ADC_TypeDef, SMPR1), 0x00FFFFFF},  // channels 10..17
      {"SMPR2", offsetof(ADC_TypeDef, SMPR2), 0x3FFFFFFF},  // channels 0..9
      // A regular sequence of one conversion: its length (SQR1 L) stays 0.
      {"SQR1", offsetof(ADC_TypeDef, SQR1), 0},
      {"SQR2", offsetof(ADC_TypeDef, SQR2), 0},
      {"SQR3", offsetof(ADC_TypeDef, SQR3), ADC_SQR3_SQ1_MASK},
  };
}

}  // namespace vm
