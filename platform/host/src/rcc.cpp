// RCC model.
#include "vm/rcc.h"

#include <algorithm>
#include <cstring>

#include "stm32f100_regs.h"
#include "vm/board.h"

namespace vm {
namespace {

// Models the clock tree and its reset lines. Register writes start the oscillator and PLL start-up
// times, on_due() raises the ready flags when these have passed, and only then does a CFGR write
// let the system clock switch over. Each change that can alter HCLK refreshes g_cycles_per_clock,
// the scale other models use to turn their clock counts into virtual cycles. The control bits live
// in cr_ and the reset causes in csr_flags_, outside the register cells.
constexpr uint32_t HSI_HZ = 8000000;
constexpr uint32_t HSE_HZ = 8000000;
constexpr cycles_t HSE_STARTUP = ms(2);  // crystal start-up
constexpr cycles_t PLL_LOCK = us(200);
constexpr uint32_t RCC_OFF_CR = 0x00, RCC_OFF_CFGR = 0x04, RCC_OFF_CSR = 0x24;
// The SRAM and flash interface clocks in sleep mode, on from reset.
constexpr uint32_t AHBENR_SRAMEN = 1u << 2;
constexpr uint32_t AHBENR_FLITFEN = 1u << 4;

// First to reset: the other models read the clock configuration.
const Registered<RccModel> rcc_model({.name = "RCC", .base = RCC_BASE, .size = 0x400, .resets_first = true});

}  // namespace

RccModel& rcc() {
  static RccModel& model = board().get<RccModel>("RCC");
  return model;
}

uint32_t hclk_hz() { return rcc().hclk(); }

// Returns the clock tree to HSI with the crystal and PLL off. The cause comes from the persistent
// state, which must therefore be filled in before the board is reset.
void RccModel::reset() {
  auto* rcc = regs<RCC_TypeDef>();
  std::memset(static_cast<void*>(rcc), 0, sizeof(RCC_TypeDef));
  cr_ = RCC_CR_HSION | RCC_CR_HSIRDY;
  rcc->AHBENR.cell = AHBENR_SRAMEN | AHBENR_FLITFEN;
  hse_ready_at_ = NEVER;
  pll_ready_at_ = NEVER;
  // The flags are OR-ed into csr_flags_, which is not cleared here: a CSR write with RMVF does
  // that.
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
  // CFGR is zero by now, so this brings the scale back to HSI before other models use it.
  clock_configured();
  schedule(NEVER);
}

// Works from SWS, the source in use, not from SW, the one asked for. With the PLL on HSE, PREDIV1
// 0 and a PLLMUL field of 1, it gives 8 MHz / 1 * (1 + 2) = 24 MHz. From HSI the PLL gets 4 MHz.
// Any other SWS value counts as HSI.
uint32_t RccModel::hclk() const {
  const auto* rcc = regs<RCC_TypeDef>();
  const uint32_t sws = (rcc->CFGR.cell & RCC_CFGR_SWS_MASK) >> RCC_CFGR_SWS_SHIFT;
  if (sws == 1) {
    return HSE_HZ;
  }
  if (sws == 2) {
    const uint32_t cfgr = rcc->CFGR.cell;
    const uint32_t mul = ((cfgr & RCC_CFGR_PLLMUL_MASK) >> RCC_CFGR_PLLMUL_SHIFT) + 2;
    const uint32_t src =
        (cfgr & RCC_CFGR_PLLSRC) != 0 ? HSE_HZ / ((rcc->CFGR2.cell & RCC_CFGR2_PREDIV1_MASK) + 1) : HSI_HZ / 2;
    return src * mul;
  }
  return HSI_HZ;
}

// Virtual cycles per HCLK clock. The division is an integer one, so HCLK has to divide CORE_HZ
// evenly for timer periods to come out exact. The initial value matches HSI, the source after
// reset.
cycles_t g_cycles_per_clock = CORE_HZ / HSI_HZ;

void RccModel::clock_configured() { g_cycles_per_clock = CORE_HZ / hclk(); }

uint32_t RccModel::read(uint32_t offset, uint32_t& cell) {
  if (offset == RCC_OFF_CR) {
    return cr_;
  }
  if (offset == RCC_OFF_CSR) {
    // LSIRDY follows LSION at once; no start-up time is modelled for this oscillator.
    return (cell & RCC_CSR_LSION) | ((cell & RCC_CSR_LSION) != 0 ? RCC_CSR_LSIRDY : 0u) | csr_flags_;
  }
  return cell;
}

void RccModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  auto* rcc = regs<RCC_TypeDef>();
  if (offset == RCC_OFF_CR) {
    const uint32_t on_bits = RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_PLLON | (1u << 19);
    const uint32_t old = cr_;
    // Only the switch bits are taken from the value. The ready flags keep their state, whatever a
    // read-modify-write puts there.
    cr_ = (cr_ & ~on_bits) | (value & on_bits);
    cr_ |= RCC_CR_HSIRDY;
    if ((cr_ & RCC_CR_HSEON) == 0) {
      cr_ &= ~RCC_CR_HSERDY;
      hse_ready_at_ = NEVER;
    } else if ((old & RCC_CR_HSEON) == 0 && !crystal_dead) {
      // Only the change from off to on starts the wait, so writing CR again while the crystal
      // starts does not prolong it. With crystal_dead set the time stays NEVER, and firmware can
      // run into its own timeout.
      hse_ready_at_ = now() + HSE_STARTUP;
    }
    if ((cr_ & RCC_CR_PLLON) == 0) {
      cr_ &= ~RCC_CR_PLLRDY;
      pll_ready_at_ = NEVER;
    } else if ((old & RCC_CR_PLLON) == 0) {
      // The source is checked only at the moment PLLON rises. If HSE is selected but not yet
      // ready, the PLL never locks until it is switched off and on again.
      const bool source_ok = (rcc->CFGR.cell & RCC_CFGR_PLLSRC) == 0 || (cr_ & RCC_CR_HSERDY) != 0;
      pll_ready_at_ = source_ok ? now() + PLL_LOCK : NEVER;
    }
    cell = cr_;
    // The model has a single event, so it is set to the earlier of the two; on_due() schedules the
    // one that remains.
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
    // SWS comes from the model, never from the written value. A request for a source that is not
    // ready leaves SWS as it was, which is what firmware polling it sees.
    cell = (value & ~RCC_CFGR_SWS_MASK) | (sws << RCC_CFGR_SWS_SHIFT);
    clock_configured();
    return;
  }
  if (offset == offsetof(RCC_TypeDef, APB1RSTR) || offset == offsetof(RCC_TypeDef, APB2RSTR)) {
    // Only bits going from 0 to 1 reset a block. With 0b01 stored and 0b11 written, raised is
    // 0b10, so the block already held in reset is not reset again.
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
    // RMVF acts once and is not stored, so flags set later are not affected by it.
    cell = value & RCC_CSR_LSION;
    return;
  }
  cell = value;
  if (offset == offsetof(RCC_TypeDef, CFGR2)) {
    clock_configured();
  }
}

void RccModel::on_due(cycles_t at) {
  // Both times are checked, as the crystal and the PLL can come due in the same event. Setting
  // each back to NEVER keeps it from being scheduled again.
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

std::vector<RegisterBits> RccModel::registers() const {
  // The clocks and resets of the blocks on the board.
  constexpr uint32_t apb2 = RCC_APB2ENR_AFIOEN | RCC_APB2ENR_IOPAEN | RCC_APB2ENR_IOPBEN | RCC_APB2ENR_IOPCEN |
                            RCC_APB2ENR_IOPDEN | RCC_APB2ENR_ADC1EN | RCC_APB2ENR_TIM1EN | RCC_APB2ENR_USART1EN |
                            RCC_APB2ENR_TIM17EN;
  constexpr uint32_t apb1 = RCC_APB1ENR_TIM2EN | RCC_APB1ENR_TIM3EN | RCC_APB1ENR_TIM4EN | RCC_APB1ENR_TIM7EN |
                            RCC_APB1ENR_USART2EN | RCC_APB1ENR_I2C1EN | RCC_APB1ENR_BKPEN | RCC_APB1ENR_PWREN |
                            RCC_APB1ENR_DACEN;
  // On from reset; the core never sleeps here.
  constexpr uint32_t sleep_clocks = AHBENR_SRAMEN | AHBENR_FLITFEN;
  // The reset flags, read-only: a read-modify-write writes them back as read.
  constexpr uint32_t reset_flags = 0xFCu << 24;
  return {
      // The ready flags are read-only and written back as read, too.
      {"CR", RCC_OFF_CR, RCC_CR_HSION | RCC_CR_HSIRDY | RCC_CR_HSEON | RCC_CR_HSERDY | RCC_CR_PLLON | RCC_CR_PLLRDY},
      {"CFGR", RCC_OFF_CFGR,
       RCC_CFGR_SW_MASK | RCC_CFGR_SWS_MASK | RCC_CFGR_PPRE2_MASK | RCC_CFGR_ADCPRE_MASK | RCC_CFGR_PLLSRC |
           RCC_CFGR_PLLMUL_MASK},
      // The clock ready and security flags start-up clears: the model raises none of them.
      {"CIR", offsetof(RCC_TypeDef, CIR), 0xFFu << 16},
      {"APB2RSTR", offsetof(RCC_TypeDef, APB2RSTR), apb2},
      {"APB1RSTR", offsetof(RCC_TypeDef, APB1RSTR), apb1},
      {"AHBENR", offsetof(RCC_TypeDef, AHBENR), RCC_AHBENR_DMA1EN | sleep_clocks},
      {"APB2ENR", offsetof(RCC_TypeDef, APB2ENR), apb2},
      {"APB1ENR", offsetof(RCC_TypeDef, APB1ENR), apb1},
      {"CSR", RCC_OFF_CSR, RCC_CSR_LSION | RCC_CSR_LSIRDY | RCC_CSR_RMVF | reset_flags},
      {"CFGR2", offsetof(RCC_TypeDef, CFGR2), RCC_CFGR2_PREDIV1_MASK},
  };
}

}  // namespace vm
