// Timer models.
#include "vm/timer.h"

#include <algorithm>
#include <cstring>

#include "stm32f100_regs.h"
#include "vm/board.h"
#include "vm/dma.h"
#include "vm/gpio.h"
#include "vm/rcc.h"

namespace vm {
namespace {

// Models the timers by arithmetic on virtual time instead of counting. A start records the time
// and the counter value, counter_now() derives the count from them, and a single event marks the
// next overflow. Writes that change how the timer counts must first freeze the count into the CNT
// cell and then call restart(), which starts from that cell. Input edges capture the count into
// CCR1 and may request a DMA transfer; SR and DIER together drive the interrupt line.
const Registered<TimerModel> tim1_model(
    {"TIM1", TIM1_BASE, 0x400, apb2_clock(RCC_APB2ENR_TIM1EN), {TIM1_UP_TIM16_IRQn}});
const Registered<TimerModel> tim2_model({"TIM2", TIM2_BASE, 0x400, apb1_clock(RCC_APB1ENR_TIM2EN), {TIM2_IRQn}});
const Registered<TimerModel> tim3_model({"TIM3", TIM3_BASE, 0x400, apb1_clock(RCC_APB1ENR_TIM3EN), {TIM3_IRQn}});
const Registered<TimerModel> tim4_model({"TIM4", TIM4_BASE, 0x400, apb1_clock(RCC_APB1ENR_TIM4EN), {TIM4_IRQn}});
const Registered<TimerModel> tim7_model({"TIM7", TIM7_BASE, 0x400, apb1_clock(RCC_APB1ENR_TIM7EN), {TIM7_IRQn}});
// The anemometer's pulses on PB9 (TIM17_CH1), captures moved by DMA1 channel 7.
const Registered<TimerModel> tim17_model({"TIM17", TIM17_BASE, 0x400, apb2_clock(RCC_APB2ENR_TIM17EN),
                                          {TIM1_TRG_COM_TIM17_IRQn}},
                                         TimerWiring{'B', 9, 7, false});

TimerModel& timer(const char* name) { return board().get<TimerModel>(name); }

}  // namespace

TimerModel& tim2() {
  static TimerModel& model = timer("TIM2");
  return model;
}
TimerModel& tim3() {
  static TimerModel& model = timer("TIM3");
  return model;
}
TimerModel& tim17() {
  static TimerModel& model = timer("TIM17");
  return model;
}
TimerModel& tim4() {
  static TimerModel& model = timer("TIM4");
  return model;
}
TimerModel& tim7() {
  static TimerModel& model = timer("TIM7");
  return model;
}

// Clears registers and counting state only; the pin and DMA connections made by wire() remain. It
// also runs when firmware raises the timer's bit in an RCC reset register.
void TimerModel::reset() {
  std::memset(static_cast<void*>(tim()), 0, sizeof(TIM_TypeDef));
  updates_ = 0;
  captures_ = 0;
  counter_at_start_ = 0;
  etr_edges_at_start_ = 0;
  reload_period_ = 0;
  schedule(NEVER);
}

// Zero for the channel or the port means not connected. The pin callback captures this, so the
// model must outlive the subscription kept in ti1_.
void TimerModel::wire(Board& board) {
  if (wiring_.ti1_dma_channel != 0) {
    dma_ = &board.get<DmaModel>("DMA1");
  }
  if (wiring_.ti1_port != 0) {
    const int pin = wiring_.ti1_pin;
    ti1_ = board.gpio(wiring_.ti1_port).on_change([this, pin](int changed, bool level, cycles_t) {
      if (changed == pin) {
        ti1_edge(level);
      }
    });
  }
}

bool TimerModel::running() const { return (tim()->CR1.cell & TIM_CR1_CEN) != 0; }

bool TimerModel::etr_counting() const { return wiring_.slave_controller && (tim()->SMCR.cell & TIM_SMCR_ECE) != 0; }

// Total edges of the external source up to now, with the polarity chosen by ETP. With no source
// attached the total is 0 and the counter stands still.
uint64_t TimerModel::etr_edges() const {
  return etr_ ? etr_(now(), (tim()->SMCR.cell & TIM_SMCR_ETP) != 0) : 0;
}

// Both registers hold one less than their factor: PSC 23 and ARR 999 give 24 * 1000 = 24000
// clocks.
cycles_t TimerModel::period() const {
  const auto* t = tim();
  return (static_cast<cycles_t>(t->PSC.cell & 0xFFFF) + 1) * (static_cast<cycles_t>(t->ARR.cell & 0xFFFF) + 1) *
         cycles_per_clock();
}

// The counter as it stands; the register cell holds it while the timer is stopped.
uint32_t TimerModel::counter_now() const {
  const auto* t = tim();
  if (!running()) {
    return t->CNT.cell & 0xFFFF;
  }
  const uint64_t modulus = static_cast<uint64_t>(t->ARR.cell & 0xFFFF) + 1;
  if (etr_counting()) {
    // Only edges since the start count: started at 10 with 100 edges seen, the counter reads 15 at
    // 105 edges. The prescaler plays no part in this mode.
    return static_cast<uint32_t>((counter_at_start_ + etr_edges() - etr_edges_at_start_) % modulus);
  }
  const cycles_t per_count = (static_cast<cycles_t>(t->PSC.cell & 0xFFFF) + 1) * cycles_per_clock();
  const uint64_t counted = (now() - start_) / per_count;
  if ((t->CR1.cell & TIM_CR1_DIR) != 0) {
    // Counting down begins at ARR: with ARR 9 and 3 counts elapsed the result is 6.
    return static_cast<uint32_t>((modulus - 1) - (counted % modulus));
  }
  return static_cast<uint32_t>((counter_at_start_ + counted) % modulus);
}

// Begins a count at the given time from the CNT cell, so callers must bring that cell up to date
// first. A timer that is stopped, has ARR 0 or counts external edges gets no event.
void TimerModel::restart(cycles_t from) {
  start_ = from;
  const auto* t = tim();
  counter_at_start_ = (t->CR1.cell & TIM_CR1_DIR) != 0 ? 0 : t->CNT.cell & 0xFFFF;
  etr_edges_at_start_ = etr_counting() ? etr_edges() : 0;
  if (!running() || (t->ARR.cell & 0xFFFF) == 0 || etr_counting()) {
    // Overflows of an external count are not modelled: no user lets it wrap.
    reload_period_ = 0;
    schedule(NEVER);
    return;
  }
  const cycles_t per_count = (static_cast<cycles_t>(t->PSC.cell & 0xFFFF) + 1) * cycles_per_clock();
  // Counts left until the overflow: ARR 99 and CNT 40 leave 60. A CNT above ARR is limited to ARR,
  // which leaves one count and keeps the subtraction from wrapping below zero.
  const uint64_t left = (t->ARR.cell & 0xFFFF) + 1 - std::min<uint64_t>(counter_at_start_, t->ARR.cell & 0xFFFF);
  // The full period and the clock scale it was worked out with are kept for on_due(), which can
  // then reload without reading the registers again.
  reload_period_ = ((t->ARR.cell & 0xFFFF) + 1) * per_count;
  reload_clock_ = cycles_per_clock();
  schedule(from + left * per_count);
}

void TimerModel::update_irq() {
  const auto* t = tim();
  // The line follows flag and enable together, so each change to SR or DIER has to be followed by
  // this call; otherwise the line would keep its old level.
  const uint32_t active = t->SR.cell & t->DIER.cell & (TIM_SR_UIF | TIM_SR_CC1IF);
  irq_line(irq_, active != 0);
}

void TimerModel::ti1_edge(bool level) {
  auto* t = tim();
  const bool input = (t->CCMR1.cell & TIM_CCMR1_CC1S_MASK) == TIM_CCMR1_CC1S_TI1;
  const bool falling_selected = (t->CCER.cell & TIM_CCER_CC1P) != 0;
  // CC1P clear selects the rising edge, so a low level equals falling_selected (both false) and is
  // ignored. With CC1P set, the high level is ignored.
  if (!input || (t->CCER.cell & TIM_CCER_CC1E) == 0 || level == falling_selected) {
    return;
  }
  ++captures_;
  t->CCR1.cell = counter_now();
  // Tested before CC1IF is set below: a flag still standing means the previous capture was not
  // read, and its value has just been overwritten.
  if ((t->SR.cell & TIM_SR_CC1IF) != 0) {
    t->SR.cell |= TIM_SR_CC1OF;
  }
  // Set before the DMA request, since the transfer's read of CCR1 is what clears it. In the other
  // order the flag would stay up after the value was taken.
  t->SR.cell |= TIM_SR_CC1IF;
  update_irq();
  if (dma_ != nullptr && (t->DIER.cell & TIM_DIER_CC1DE) != 0) {
    dma_->request(wiring_.ti1_dma_channel);  // the DMA's read of CCR1 clears CC1IF again
  }
}

uint32_t TimerModel::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(TIM_TypeDef, CNT):
      return counter_now();
    case offsetof(TIM_TypeDef, SMCR):
      return wiring_.slave_controller ? cell : 0;
    case offsetof(TIM_TypeDef, CCR1):
      tim()->SR.cell &= ~TIM_SR_CC1IF;  // reading a capture clears its flag
      update_irq();
      return cell;
    default:
      return cell;
  }
}

void TimerModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(TIM_TypeDef, CR1): {
      const bool was = running();
      // Taken before the cell changes, because counter_now() reads CEN and the direction from it.
      // Once CEN is clear, it would return the old CNT cell instead of the count reached.
      const uint32_t frozen = counter_now();
      cell = value & 0x3FF;
      // Other CR1 bits can change on a running timer without disturbing its count or its event.
      if (running() != was) {
        if (was) {
          tim()->CNT.cell = frozen;
        }
        restart(now());
      }
      return;
    }
    case offsetof(TIM_TypeDef, SR):
      // Ones leave flags alone: with SR at 0b11, writing ~1 leaves 0b10. A one cannot set a flag
      // either.
      cell &= value;  // flags are cleared by writing 0
      update_irq();
      return;
    case offsetof(TIM_TypeDef, DIER):
      cell = value;
      update_irq();
      return;
    case offsetof(TIM_TypeDef, SMCR):
      if (wiring_.slave_controller) {
        // The source of the count may change here, so the value reached by the old source is saved
        // and the new one goes on from it.
        const uint32_t frozen = counter_now();
        cell = value & 0xFFF7;
        tim()->CNT.cell = frozen;
        restart(now());
      }
      return;
    case offsetof(TIM_TypeDef, EGR):
      if ((value & TIM_EGR_UG) != 0) {
        tim()->SR.cell |= TIM_SR_UIF;
        tim()->CNT.cell = 0;
        update_irq();
        restart(now());
      }
      return;
    case offsetof(TIM_TypeDef, ARR):
    case offsetof(TIM_TypeDef, PSC): {
      // The count so far has to be worked out with the old prescaler and reload value. The new
      // ones apply at once, without waiting for an overflow, and the part of a prescaler step
      // already elapsed is dropped.
      const uint32_t frozen = counter_now();
      cell = value & 0xFFFF;
      tim()->CNT.cell = frozen;
      if (running()) {
        restart(now());
      }
      return;
    }
    case offsetof(TIM_TypeDef, CNT):
      cell = value & 0xFFFF;
      restart(now());
      return;
    case offsetof(TIM_TypeDef, CCR1):
      return;  // read-only while channel 1 captures, the only use here
    default:
      cell = value;
  }
}

void TimerModel::on_due(cycles_t at) {
  auto* t = tim();
  const uint32_t cr1 = t->CR1.cell;
  // Counts overflows only; an update forced through EGR does not add to it. UDIS holds back the
  // flag but not this count.
  ++updates_;
  if ((cr1 & TIM_CR1_UDIS) == 0) {
    t->SR.cell |= TIM_SR_UIF;
    update_irq();
  }
  // Must precede restart() below, which takes its start value from this cell.
  t->CNT.cell = 0;
  // The short way holds while the timer repeats and the clock scale is unchanged. PSC and ARR need
  // no check, as writing them on a running timer goes through restart(), which renews
  // reload_period_. After a change of HCLK the period is worked out again.
  if ((cr1 & TIM_CR1_OPM) == 0 && reload_period_ != 0 && reload_clock_ == cycles_per_clock()) {
    // Counting on from 0 as set up at the last start: one period more.
    start_ = at;
    counter_at_start_ = 0;
    // Counted from the due time, so successive overflows stay exactly one period apart.
    schedule(at + reload_period_);
    return;
  }
  if ((cr1 & TIM_CR1_OPM) != 0) {
    // One-pulse mode stops here. CEN has to be cleared first, so that restart() finds the timer
    // stopped and schedules no further event.
    t->CR1.cell = cr1 & ~TIM_CR1_CEN;
  }
  restart(at);
}

std::vector<RegisterBits> TimerModel::registers() const {
  std::vector<RegisterBits> r = {
      {"CR1", offsetof(TIM_TypeDef, CR1), TIM_CR1_CEN | TIM_CR1_UDIS | TIM_CR1_OPM | TIM_CR1_DIR},
      {"DIER", offsetof(TIM_TypeDef, DIER), TIM_DIER_UIE | TIM_DIER_CC1IE | TIM_DIER_CC1DE},
      {"SR", offsetof(TIM_TypeDef, SR), ALL_BITS},  // flags cleared by writing 0
      {"EGR", offsetof(TIM_TypeDef, EGR), TIM_EGR_UG},
      {"CCMR1", offsetof(TIM_TypeDef, CCMR1), TIM_CCMR1_CC1S_MASK},
      {"CCER", offsetof(TIM_TypeDef, CCER), TIM_CCER_CC1E | TIM_CCER_CC1P},
      {"CNT", offsetof(TIM_TypeDef, CNT), 0xFFFF},
      {"PSC", offsetof(TIM_TypeDef, PSC), 0xFFFF},
      {"ARR", offsetof(TIM_TypeDef, ARR), 0xFFFF},
  };
  if (wiring_.slave_controller) {
    r.push_back({"SMCR", offsetof(TIM_TypeDef, SMCR), TIM_SMCR_ECE | TIM_SMCR_ETP});  // external clock mode 2
  } else {
    // Reserved on this timer, which has no slave controller: the chip ignores
    // the external clock the anemometer's set-up selects here, as the model does.
    r.push_back({"SMCR", offsetof(TIM_TypeDef, SMCR), TIM_SMCR_TS_MASK | TIM_SMCR_SMS_MASK});
  }
  return r;
}

}  // namespace vm
