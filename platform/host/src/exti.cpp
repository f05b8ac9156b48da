// EXTI model (RM0041 section 9.2).
#include "vm/exti.h"

#include "stm32f100_regs.h"
#include "vm/afio.h"
#include "vm/board.h"

namespace vm {
namespace {

constexpr uint32_t EXTI_LINES_MASK = 0x3FFFF;  // lines 0..17
constexpr int GPIO_LINES = 16;

// Interrupt lines in the order of the registration below: one each for lines 0..4,
// then one shared by 5..9 and one by 10..15.
constexpr int irq_index_of_line(int line) { return line < 5 ? line : line < 10 ? 5 : 6; }

// EXTI has no enable bit in RCC: it is always clocked.
const Registered<ExtiModel> exti_model({.name = "EXTI",
                                   .base = EXTI_BASE,
                                   .size = 0x400,
                                   .irqs = {EXTI0_IRQn, EXTI1_IRQn, EXTI2_IRQn, EXTI3_IRQn, EXTI4_IRQn, EXTI9_5_IRQn,
                                            EXTI15_10_IRQn}});

}  // namespace

void ExtiModel::wire(Board& board) {
  afio_ = &board.get<AfioModel>("AFIO");
  for (const char port : {'A', 'B', 'C', 'D'}) {
    pins_.push_back(
        board.gpio(port).on_change([this, port](int pin, bool level, cycles_t) { on_pin(port, pin, level); }));
  }
}

void ExtiModel::reset() {
  auto* exti = regs<EXTI_TypeDef>();
  for (reg32* r : {&exti->IMR, &exti->EMR, &exti->RTSR, &exti->FTSR, &exti->SWIER}) {
    r->cell = 0;
  }
  pr_ = 0;
  update_irqs();
}

void ExtiModel::on_pin(char port, int pin, bool level) {
  if (pin >= GPIO_LINES || afio_->exti_source(pin) != port) {
    return;
  }
  const auto* exti = regs<EXTI_TypeDef>();
  const uint32_t line = 1u << pin;
  if ((level ? exti->RTSR.cell : exti->FTSR.cell) & line) {
    pend(line);
  }
}

// A masked line does not pend (RM0041: the pending bit follows the interrupt mask).
void ExtiModel::pend(uint32_t lines) {
  pr_ |= lines & regs<EXTI_TypeDef>()->IMR.cell;
  update_irqs();
}

void ExtiModel::update_irqs() {
  bool level[7] = {};
  for (int line = 0; line < GPIO_LINES; ++line) {
    level[irq_index_of_line(line)] |= ((pr_ >> line) & 1u) != 0;
  }
  for (int i = 0; i < 7; ++i) {
    irq_line(irq(i), level[i]);
  }
}

uint32_t ExtiModel::read(uint32_t offset, uint32_t& cell) { return offset == offsetof(EXTI_TypeDef, PR) ? pr_ : cell; }

void ExtiModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  value &= EXTI_LINES_MASK;
  switch (offset) {
    case offsetof(EXTI_TypeDef, SWIER):
      // A 0-to-1 write pends the line (if unmasked); the bit stays set until
      // the pending bit is cleared.
      pend(value & ~cell);
      cell |= value;
      return;
    case offsetof(EXTI_TypeDef, PR):
      pr_ &= ~value;
      regs<EXTI_TypeDef>()->SWIER.cell &= ~value;
      update_irqs();
      return;
    default:
      cell = value;
  }
}

std::vector<RegisterBits> ExtiModel::registers() const {
  constexpr uint32_t gpio_lines = (1u << GPIO_LINES) - 1;
  return {
      {"IMR", offsetof(EXTI_TypeDef, IMR), gpio_lines},
      {"EMR", offsetof(EXTI_TypeDef, EMR), 0},  // no event wakes the core here
      {"RTSR", offsetof(EXTI_TypeDef, RTSR), gpio_lines},
      {"FTSR", offsetof(EXTI_TypeDef, FTSR), gpio_lines},
      {"SWIER", offsetof(EXTI_TypeDef, SWIER), gpio_lines},
      {"PR", offsetof(EXTI_TypeDef, PR), gpio_lines},
  };
}

}  // namespace vm
