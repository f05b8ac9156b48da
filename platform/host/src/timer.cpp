// Timer models.
#include "vm/timer.h"

#include <cstring>

#include "stm32f100_regs.h"
#include "vm/board.h"
#include "vm/rcc.h"

namespace vm {
namespace {

const Registered<TimerModel> tim1_model(
    {"TIM1", TIM1_BASE, 0x400, apb2_clock(RCC_APB2ENR_TIM1EN), {TIM1_UP_TIM16_IRQn}});
const Registered<TimerModel> tim2_model({"TIM2", TIM2_BASE, 0x400, apb1_clock(RCC_APB1ENR_TIM2EN), {TIM2_IRQn}});
const Registered<TimerModel> tim3_model({"TIM3", TIM3_BASE, 0x400, apb1_clock(RCC_APB1ENR_TIM3EN), {TIM3_IRQn}});
const Registered<TimerModel> tim4_model({"TIM4", TIM4_BASE, 0x400, apb1_clock(RCC_APB1ENR_TIM4EN), {TIM4_IRQn}});
const Registered<TimerModel> tim7_model({"TIM7", TIM7_BASE, 0x400, apb1_clock(RCC_APB1ENR_TIM7EN), {TIM7_IRQn}});
const Registered<TimerModel> tim17_model(
    {"TIM17", TIM17_BASE, 0x400, apb2_clock(RCC_APB2ENR_TIM17EN), {TIM1_TRG_COM_TIM17_IRQn}});

TimerModel& timer(const char* name) { return board().get<TimerModel>(name); }

}  // namespace

TimerModel& tim2() {
  static TimerModel& model = timer("TIM2");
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

void TimerModel::reset() {
  std::memset(static_cast<void*>(tim()), 0, sizeof(TIM_TypeDef));
  updates_ = 0;
  schedule(NEVER);
}

bool TimerModel::running() const { return (tim()->CR1.cell & TIM_CR1_CEN) != 0; }

cycles_t TimerModel::period() const {
  const auto* t = tim();
  return (static_cast<cycles_t>(t->PSC.cell & 0xFFFF) + 1) * (static_cast<cycles_t>(t->ARR.cell & 0xFFFF) + 1) *
         cycles_per_clock();
}

void TimerModel::restart(cycles_t from) {
  start_ = from;
  schedule(running() && (tim()->ARR.cell & 0xFFFF) != 0 ? from + period() : NEVER);
}

void TimerModel::update_irq() {
  const auto* t = tim();
  irq_line(irq(), (t->SR.cell & TIM_SR_UIF) != 0 && (t->DIER.cell & TIM_DIER_UIE) != 0);
}

uint32_t TimerModel::read(uint32_t offset, uint32_t& cell) {
  if (offset == offsetof(TIM_TypeDef, CNT) && running()) {
    const auto* t = tim();
    const cycles_t per_count = (static_cast<cycles_t>(t->PSC.cell & 0xFFFF) + 1) * cycles_per_clock();
    const uint32_t counted = static_cast<uint32_t>((now() - start_) / per_count);
    const uint32_t top = t->ARR.cell & 0xFFFF;
    return (t->CR1.cell & TIM_CR1_DIR) != 0 ? top - counted : counted;
  }
  return cell;
}

void TimerModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(TIM_TypeDef, CR1): {
      const bool was = running();
      cell = value & 0x3FF;
      if (running() != was) {
        restart(now());
      }
      return;
    }
    case offsetof(TIM_TypeDef, SR):
      cell &= value;  // flags are cleared by writing 0
      update_irq();
      return;
    case offsetof(TIM_TypeDef, DIER):
      cell = value;
      update_irq();
      return;
    case offsetof(TIM_TypeDef, EGR):
      if ((value & TIM_EGR_UG) != 0) {
        tim()->SR.cell |= TIM_SR_UIF;
        update_irq();
        restart(now());
      }
      return;
    case offsetof(TIM_TypeDef, ARR):
    case offsetof(TIM_TypeDef, PSC):
      cell = value & 0xFFFF;
      if (running()) {
        restart(now());
      }
      return;
    case offsetof(TIM_TypeDef, CNT):
      cell = value & 0xFFFF;
      if (running()) {
        restart(now());
      }
      return;
    default:
      cell = value;
  }
}

void TimerModel::on_due(cycles_t at) {
  ++updates_;
  if ((tim()->CR1.cell & TIM_CR1_UDIS) == 0) {
    tim()->SR.cell |= TIM_SR_UIF;
    update_irq();
  }
  if ((tim()->CR1.cell & TIM_CR1_OPM) != 0) {
    tim()->CR1.cell &= ~TIM_CR1_CEN;
  }
  restart(at);
}

}  // namespace vm
