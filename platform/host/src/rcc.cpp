// RCC model.
#include "vm/rcc.h"

#include <algorithm>
#include <cstring>

#include "stm32f100_regs.h"
#include "vm/board.h"

namespace vm {
namespace {

// Models the clock tree closely enough to time the rest of the chip. Writes to CR set deadlines
// for the crystal and the PLL, on_due() turns them into ready flags, and a write to CFGR switches
// the system clock only to a source whose flag is up. clock_configured() then turns hclk() into
// g_cycles_per_clock, the scale that timed models count with. Writes to the APB reset registers
// also reset other models on the board.
constexpr uint32_t HSI_HZ = 8000000;
constexpr uint32_t HSE_HZ = 8000000;
constexpr cycles_t HSE_STARTUP = ms(2);  // crystal start-up
constexpr cycles_t PLL_LOCK = us(200);
constexpr uint32_t RCC_OFF_CR = 0x00, RCC_OFF_CFGR = 0x04, RCC_OFF_CSR = 0x24;

// First to reset: the other models read the clock configuration.
const Registered<Rcc> rcc_model({.name = "RCC", .base = RCC_BASE, .size = 0x400, .resets_first = true});

}  // namespace

Rcc& rcc() {
  static Rcc& model = board().get<Rcc>("RCC");
  return model;
}

uint32_t hclk_hz() { return rcc().hclk(); }

void Rcc::reset() {
  auto* rcc = regs<RCC_TypeDef>();
  std::memset(static_cast<void*>(rcc), 0, sizeof(RCC_TypeDef));
  cr_ = RCC_CR_HSION | RCC_CR_HSIRDY;
  rcc->AHBENR.cell = 0x14;  // SRAM and flash interface clocks run from reset
  hse_ready_at_ = NEVER;
  pll_ready_at_ = NEVER;
  switch (persistent().last_reset) {
    case ResetCause::PowerOn:
      csr_flags_ |= RCC_CSR_PORRSTF | RCC_CSR_PINRSTF;
      break;
    case ResetCause::Software:
      csr_flags_ |= RCC_CSR_SFTRSTF | RCC_CSR_PINRSTF;
      break;
    case ResetCause::Watchdog:
      csr_flags_ |= RCC_CSR_IWDGRSTF | RCC_CSR_PINRSTF;
      break;
  }
  // Runs after the registers are zeroed, so hclk() sees SWS 0 and the scale goes back to the 8 MHz
  // HSI.
  clock_configured();
  schedule(NEVER);
}

uint32_t Rcc::hclk() const {
  const auto* rcc = regs<RCC_TypeDef>();
  const uint32_t sws = (rcc->CFGR.cell & RCC_CFGR_SWS_MASK) >> RCC_CFGR_SWS_SHIFT;
  if (sws == 1) {
    return HSE_HZ;
  }
  if (sws == 2) {
    const uint32_t cfgr = rcc->CFGR.cell;
    const uint32_t mul = ((cfgr & RCC_CFGR_PLLMUL_MASK) >> RCC_CFGR_PLLMUL_SHIFT) + 2;
    // The HSE is divided by PREDIV1 + 1, the HSI by a fixed 2. HSE with PREDIV1 field 1 and PLLMUL
    // field 4 gives 8 MHz / 2 * 6 = 24 MHz.
    const uint32_t src =
        (cfgr & RCC_CFGR_PLLSRC) != 0 ? HSE_HZ / ((rcc->CFGR2.cell & RCC_CFGR2_PREDIV1_MASK) + 1) : HSI_HZ / 2;
    return src * mul;
  }
  return HSI_HZ;
}

cycles_t g_cycles_per_clock = CORE_HZ / HSI_HZ;

void Rcc::clock_configured() { g_cycles_per_clock = CORE_HZ / hclk(); }

uint32_t Rcc::read(uint32_t offset, uint32_t& cell) {
  if (offset == RCC_OFF_CR) {
    return cr_;
  }
  if (offset == RCC_OFF_CSR) {
    return (cell & RCC_CSR_LSION) | ((cell & RCC_CSR_LSION) != 0 ? RCC_CSR_LSIRDY : 0u) | csr_flags_;
  }
  return cell;
}

void Rcc::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  auto* rcc = regs<RCC_TypeDef>();
  if (offset == RCC_OFF_CR) {
    const uint32_t on_bits = RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_PLLON | (1u << 19);
    const uint32_t old = cr_;
    // Ready bits in the written value are dropped: they change further down or in on_due().
    cr_ = (cr_ & ~on_bits) | (value & on_bits);
    cr_ |= RCC_CR_HSIRDY;
    if ((cr_ & RCC_CR_HSEON) == 0) {
      cr_ &= ~RCC_CR_HSERDY;
      hse_ready_at_ = NEVER;
    } else if ((old & RCC_CR_HSEON) == 0 && !crystal_dead) {
      // Only a rising HSEON starts the wait, so writing CR again with it still set does not push
      // the deadline back. With crystal_dead set at that edge, the deadline stays at NEVER and
      // HSERDY does not come up.
      hse_ready_at_ = now() + HSE_STARTUP;
    }
    if ((cr_ & RCC_CR_PLLON) == 0) {
      cr_ &= ~RCC_CR_PLLRDY;
      pll_ready_at_ = NEVER;
    } else if ((old & RCC_CR_PLLON) == 0) {
      const bool source_ok = (rcc->CFGR.cell & RCC_CFGR_PLLSRC) == 0 || (cr_ & RCC_CR_HSERDY) != 0;
      // A PLL fed by an HSE that is not ready does not lock later by itself; PLLON must be cleared
      // and set again.
      pll_ready_at_ = source_ok ? now() + PLL_LOCK : NEVER;
    }
    cell = cr_;
    schedule(std::min(hse_ready_at_, pll_ready_at_));
    return;
  }
  if (offset == RCC_OFF_CFGR) {
    uint32_t sws = (cell & RCC_CFGR_SWS_MASK) >> RCC_CFGR_SWS_SHIFT;
    const uint32_t sw = value & RCC_CFGR_SW_MASK;
    // The switch happens only to a source that is ready.
    if (sw == 0 || (sw == 1 && (cr_ & RCC_CR_HSERDY) != 0) || (sw == 2 && (cr_ & RCC_CR_PLLRDY) != 0)) {
      sws = sw;
    }
    cell = (value & ~RCC_CFGR_SWS_MASK) | (sws << RCC_CFGR_SWS_SHIFT);
    clock_configured();
    return;
  }
  if (offset == offsetof(RCC_TypeDef, APB1RSTR) || offset == offsetof(RCC_TypeDef, APB2RSTR)) {
    // Only bits going from 0 to 1 reset a model: 0x1 followed by 0x3 raises 0x2 alone.
    const uint32_t raised = value & ~cell;
    cell = value;
    for (Model* m : board().models()) {
      if (m->spec().gate.reset_offset == offset && (m->spec().gate.mask & raised) != 0) {
        m->reset();
      }
    }
    return;
  }
  if (offset == RCC_OFF_CSR) {
    if ((value & RCC_CSR_RMVF) != 0) {
      csr_flags_ = 0;
    }
    cell = value & RCC_CSR_LSION;
    return;
  }
  cell = value;
  if (offset == offsetof(RCC_TypeDef, CFGR2)) {
    clock_configured();
  }
}

void Rcc::on_due(cycles_t at) {
  if (hse_ready_at_ <= at) {
    cr_ |= RCC_CR_HSERDY;
    hse_ready_at_ = NEVER;
  }
  if (pll_ready_at_ <= at) {
    cr_ |= RCC_CR_PLLRDY;
    pll_ready_at_ = NEVER;
  }
  regs<RCC_TypeDef>()->CR.cell = cr_;
  schedule(std::min(hse_ready_at_, pll_ready_at_));
}

}  // namespace vm
