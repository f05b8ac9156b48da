// NVIC, SysTick and reset operations of the Cortex-M3 core.
#include "stm32f100.h"

namespace {

constexpr uint32_t PRIO_SHIFT = 8 - NVIC_PRIO_BITS;  // priorities live in the top bits

uint32_t irq_word(IRQn_Type irq) { return static_cast<uint32_t>(irq) >> 5; }
uint32_t irq_bit(IRQn_Type irq) { return 1u << (static_cast<uint32_t>(irq) & 31u); }

// Priority fields are 8 bits, four to a word (NVIC IPR and SCB SHPR).
void write_prio_field(reg32& word, uint32_t index, uint32_t priority) {
  const uint32_t shift = (index & 3u) * 8u;
  const uint32_t field = (priority << PRIO_SHIFT) & 0xFFu;
  word = (word & ~(0xFFu << shift)) | (field << shift);
}

uint32_t read_prio_field(const reg32& word, uint32_t index) {
  return ((word >> ((index & 3u) * 8u)) & 0xFFu) >> PRIO_SHIFT;
}

}  // namespace

void NVIC_PriorityGroupConfig(uint32_t group) {
  SCB->AIRCR = SCB_AIRCR_VECTKEY | (group & SCB_AIRCR_PRIGROUP_MASK);
}

void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
  if (irq < 0) {
    // System handlers 4..15 sit in SHPR1..3, starting with handler 4.
    const uint32_t handler = static_cast<uint32_t>(irq + 16);
    write_prio_field(SCB->SHPR[(handler - 4u) >> 2], handler, priority);
  } else {
    const uint32_t n = static_cast<uint32_t>(irq);
    write_prio_field(NVIC->IPR[n >> 2], n, priority);
  }
}

uint32_t NVIC_GetPriority(IRQn_Type irq) {
  if (irq < 0) {
    const uint32_t handler = static_cast<uint32_t>(irq + 16);
    return read_prio_field(SCB->SHPR[(handler - 4u) >> 2], handler);
  }
  const uint32_t n = static_cast<uint32_t>(irq);
  return read_prio_field(NVIC->IPR[n >> 2], n);
}

void NVIC_EnableIRQ(IRQn_Type irq) { NVIC->ISER[irq_word(irq)] = irq_bit(irq); }
void NVIC_DisableIRQ(IRQn_Type irq) { NVIC->ICER[irq_word(irq)] = irq_bit(irq); }
void NVIC_ClearPendingIRQ(IRQn_Type irq) { NVIC->ICPR[irq_word(irq)] = irq_bit(irq); }

void NVIC_SystemReset() {
  cpu_dsb();  // finish every outstanding write before the core goes away
  SCB->AIRCR = SCB_AIRCR_VECTKEY | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_MASK) | SCB_AIRCR_SYSRESETREQ;
  cpu_dsb();
  for (;;) {
    platform_wait();  // the reset takes a few cycles to arrive
  }
}

uint32_t SysTick_Config(uint32_t ticks) {
  if (ticks == 0 || ticks - 1u > SysTick_LOAD_RELOAD_MASK) {
    return 1;
  }
  SysTick->LOAD = ticks - 1u;
  NVIC_SetPriority(SysTick_IRQn, (1u << NVIC_PRIO_BITS) - 1u);
  SysTick->VAL = 0;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  return 0;
}

void SysTick_CLKSourceConfig(uint32_t source) {
  if (source == SysTick_CLKSource_HCLK) {
    SysTick->CTRL |= SysTick_CTRL_CLKSOURCE;
  } else {
    SysTick->CTRL &= ~SysTick_CTRL_CLKSOURCE;
  }
}
