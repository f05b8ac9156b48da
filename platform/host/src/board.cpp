// Models of the core peripherals, clocks, GPIO, timers, watchdog and backup
// domain of the virtual board.
#include "vm/board.h"

#include <cstring>

namespace vm {
namespace {

constexpr uint32_t CPUID_CORTEX_M3_R1P1 = 0x411FC231;
constexpr uint32_t AIRCR_VECTKEYSTAT = 0xFA05u << 16;
constexpr uint32_t ICSR_PENDSTSET = 1u << 26;
constexpr uint32_t ICSR_PENDSTCLR = 1u << 25;
constexpr uint32_t HSI_HZ = 8000000;
constexpr uint32_t HSE_HZ = 8000000;
constexpr cycles_t HSE_STARTUP = ms(2);    // crystal start-up
constexpr cycles_t PLL_LOCK = us(200);
constexpr uint32_t RCC_OFF_CR = 0x00, RCC_OFF_CFGR = 0x04, RCC_OFF_CSR = 0x24;
constexpr uint32_t RCC_OFF_APB1ENR = 0x1C, RCC_OFF_APB2ENR = 0x18;

}  // namespace

Board& board() {
  static Board* instance = new Board();  // lives for the whole process
  return *instance;
}

uint32_t hclk_hz() { return board().rcc.hclk(); }

// --- NVIC ----------------------------------------------------------------------
void Nvic::reset() {
  std::memset(enabled_, 0, sizeof enabled_);
  std::memset(static_cast<void*>(periph<NVIC_Type>(NVIC_BASE)->IPR), 0, sizeof(NVIC_Type::IPR));
}

int Nvic::priority(int irq) const {
  const uint32_t word = periph<NVIC_Type>(NVIC_BASE)->IPR[irq >> 2].cell;
  return static_cast<int>((word >> ((irq & 3) * 8)) & 0xF0);  // four implemented bits
}

uint32_t Nvic::read(uint32_t offset, uint32_t& cell) {
  const uint32_t word = (offset & 0x7F) / 4;
  if (offset < 0x100) {  // ISER, ICER
    return enabled_[word];
  }
  if (offset < 0x200) {  // ISPR, ICPR
    uint32_t bits = 0;
    for (int i = 0; i < 32; ++i) {
      const int irq = static_cast<int>(word * 32) + i;
      if (irq < IRQ_COUNT && is_pending(irq)) {
        bits |= 1u << i;
      }
    }
    return bits;
  }
  if (offset < 0x300) {  // IABR
    uint32_t bits = 0;
    for (int i = 0; i < 32; ++i) {
      const int irq = static_cast<int>(word * 32) + i;
      if (irq < IRQ_COUNT && is_active(irq)) {
        bits |= 1u << i;
      }
    }
    return bits;
  }
  return cell;
}

void Nvic::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  const uint32_t word = (offset & 0x7F) / 4;
  for (int i = 0; i < 32 && offset < 0x200; ++i) {
    const int irq = static_cast<int>(word * 32) + i;
    if ((value & (1u << i)) == 0 || irq >= IRQ_COUNT) {
      continue;
    }
    if (offset < 0x080) {
      enabled_[word] |= 1u << i;
    } else if (offset < 0x100) {
      enabled_[word] &= ~(1u << i);
    } else if (offset < 0x180) {
      set_pending(irq);
    } else {
      clear_pending(irq);
    }
  }
  if (offset >= 0x300) {
    cell = value & 0xF0F0F0F0;  // unimplemented low priority bits read as zero
  }
}

// --- SCB -------------------------------------------------------------------------
void Scb::reset() {
  prigroup_ = 0;
  auto* scb = periph<SCB_Type>(SCB_BASE);
  for (auto& w : scb->SHPR) {
    w.cell = 0;
  }
}

uint32_t Scb::shpr(int index) const { return periph<SCB_Type>(SCB_BASE)->SHPR[index].cell; }

uint32_t Scb::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(SCB_Type, CPUID):
      return CPUID_CORTEX_M3_R1P1;
    case offsetof(SCB_Type, AIRCR):
      return AIRCR_VECTKEYSTAT | (prigroup_ << SCB_AIRCR_PRIGROUP_SHIFT);
    case offsetof(SCB_Type, ICSR):
      return (is_pending(SysTick_IRQn) ? ICSR_PENDSTSET : 0u);
    default:
      return cell;
  }
}

void Scb::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(SCB_Type, AIRCR):
      if ((value & SCB_AIRCR_VECTKEY_MASK) != SCB_AIRCR_VECTKEY) {
        return;  // writes without the key are ignored
      }
      prigroup_ = (value & SCB_AIRCR_PRIGROUP_MASK) >> SCB_AIRCR_PRIGROUP_SHIFT;
      if ((value & SCB_AIRCR_SYSRESETREQ) != 0) {
        vm::reset(ResetCause::Software);
      }
      return;
    case offsetof(SCB_Type, ICSR):
      if ((value & ICSR_PENDSTSET) != 0) {
        set_pending(SysTick_IRQn);
      } else if ((value & ICSR_PENDSTCLR) != 0) {
        clear_pending(SysTick_IRQn);
      }
      return;
    case offsetof(SCB_Type, SHPR[0]):
    case offsetof(SCB_Type, SHPR[1]):
    case offsetof(SCB_Type, SHPR[2]):
      cell = value & 0xF0F0F0F0;
      return;
    default:
      cell = value;
  }
}

// --- SysTick -------------------------------------------------------------------
void SysTickModel::reset() {
  auto* st = periph<SysTick_Type>(SYSTICK_BASE);
  st->CTRL.cell = 0;
  st->LOAD.cell = 0;
  st->VAL.cell = 0;
  st->CALIB.cell = 0;
  wraps_ = 0;
  schedule(NEVER);
}

cycles_t SysTickModel::period() const {
  const auto* st = periph<SysTick_Type>(SYSTICK_BASE);
  const cycles_t div = (st->CTRL.cell & SysTick_CTRL_CLKSOURCE) != 0 ? 1 : 8;
  return (static_cast<cycles_t>(st->LOAD.cell & SysTick_LOAD_RELOAD_MASK) + 1) * div *
         cycles_per_clock();
}

void SysTickModel::restart(cycles_t from) {
  const auto* st = periph<SysTick_Type>(SYSTICK_BASE);
  start_ = from;
  const bool on = (st->CTRL.cell & SysTick_CTRL_ENABLE) != 0 && (st->LOAD.cell & SysTick_LOAD_RELOAD_MASK) != 0;
  schedule(on ? from + period() : NEVER);
}

uint32_t SysTickModel::read(uint32_t offset, uint32_t& cell) {
  auto* st = periph<SysTick_Type>(SYSTICK_BASE);
  if (offset == offsetof(SysTick_Type, CTRL)) {
    const uint32_t v = cell;
    cell &= ~SysTick_CTRL_COUNTFLAG;  // cleared by reading
    return v;
  }
  if (offset == offsetof(SysTick_Type, VAL)) {
    if ((st->CTRL.cell & SysTick_CTRL_ENABLE) == 0 || due() == NEVER) {
      return cell;
    }
    const cycles_t left = due() - now();
    const cycles_t per_count = period() / ((st->LOAD.cell & SysTick_LOAD_RELOAD_MASK) + 1);
    return static_cast<uint32_t>(left / per_count) & SysTick_LOAD_RELOAD_MASK;
  }
  if (offset == offsetof(SysTick_Type, CALIB)) {
    return 0x40000000 | (CORE_HZ / 8 / 100 - 1);  // no reference clock; 10 ms at HCLK/8
  }
  return cell;
}

void SysTickModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  auto* st = periph<SysTick_Type>(SYSTICK_BASE);
  if (offset == offsetof(SysTick_Type, CTRL)) {
    const bool was_on = (cell & SysTick_CTRL_ENABLE) != 0;
    cell = (cell & SysTick_CTRL_COUNTFLAG) | (value & 7u);
    if (!was_on || (value & SysTick_CTRL_ENABLE) == 0) {
      restart(now());
    }
  } else if (offset == offsetof(SysTick_Type, LOAD)) {
    cell = value & SysTick_LOAD_RELOAD_MASK;
  } else if (offset == offsetof(SysTick_Type, VAL)) {
    cell = 0;  // any write clears the counter and COUNTFLAG
    st->CTRL.cell &= ~SysTick_CTRL_COUNTFLAG;
    restart(now());
  }
}

void SysTickModel::on_due(cycles_t at) {
  auto* st = periph<SysTick_Type>(SYSTICK_BASE);
  ++wraps_;
  st->CTRL.cell |= SysTick_CTRL_COUNTFLAG;
  if ((st->CTRL.cell & SysTick_CTRL_TICKINT) != 0) {
    set_pending(SysTick_IRQn);
  }
  restart(at);
}

// --- RCC -------------------------------------------------------------------------
void Rcc::reset() {
  auto* rcc = periph<RCC_TypeDef>(RCC_BASE);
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
  schedule(NEVER);
}

uint32_t Rcc::hclk() const {
  const auto* rcc = periph<RCC_TypeDef>(RCC_BASE);
  const uint32_t sws = (rcc->CFGR.cell & RCC_CFGR_SWS_MASK) >> RCC_CFGR_SWS_SHIFT;
  if (sws == 1) {
    return HSE_HZ;
  }
  if (sws == 2) {
    const uint32_t cfgr = rcc->CFGR.cell;
    const uint32_t mul = ((cfgr & RCC_CFGR_PLLMUL_MASK) >> RCC_CFGR_PLLMUL_SHIFT) + 2;
    const uint32_t src = (cfgr & RCC_CFGR_PLLSRC) != 0
                             ? HSE_HZ / ((rcc->CFGR2.cell & RCC_CFGR2_PREDIV1_MASK) + 1)
                             : HSI_HZ / 2;
    return src * mul;
  }
  return HSI_HZ;
}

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
  auto* rcc = periph<RCC_TypeDef>(RCC_BASE);
  if (offset == RCC_OFF_CR) {
    const uint32_t on_bits = RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_PLLON | (1u << 19);
    const uint32_t old = cr_;
    cr_ = (cr_ & ~on_bits) | (value & on_bits);
    cr_ |= RCC_CR_HSIRDY;
    if ((cr_ & RCC_CR_HSEON) == 0) {
      cr_ &= ~RCC_CR_HSERDY;
      hse_ready_at_ = NEVER;
    } else if ((old & RCC_CR_HSEON) == 0 && !crystal_dead) {
      hse_ready_at_ = now() + HSE_STARTUP;
    }
    if ((cr_ & RCC_CR_PLLON) == 0) {
      cr_ &= ~RCC_CR_PLLRDY;
      pll_ready_at_ = NEVER;
    } else if ((old & RCC_CR_PLLON) == 0) {
      const bool source_ok = (rcc->CFGR.cell & RCC_CFGR_PLLSRC) == 0 || (cr_ & RCC_CR_HSERDY) != 0;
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
  periph<RCC_TypeDef>(RCC_BASE)->CR.cell = cr_;
  schedule(std::min(hse_ready_at_, pll_ready_at_));
}

// --- GPIO ------------------------------------------------------------------------
void GpioPort::reset() {
  const uint32_t before = idr();
  crl_ = crh_ = 0x44444444;  // every pin a floating input
  odr_ = 0;
  notify(before);
}

uint32_t GpioPort::mode_field(int pin) const {
  const uint32_t cr = pin < 8 ? crl_ : crh_;
  return (cr >> ((pin & 7) * 4)) & 0xF;
}

uint32_t GpioPort::idr() const {
  uint32_t v = 0;
  for (int pin = 0; pin < 16; ++pin) {
    const uint32_t field = mode_field(pin);
    const uint32_t bit = 1u << pin;
    bool high;
    if ((field & 3u) != 0) {
      const bool open_drain = (field & 4u) != 0;
      high = (odr_ & bit) != 0;
      if (open_drain) {  // released: the outside decides, pulled up by default
        high = high && ((driven_ & bit) == 0 || (drive_level_ & bit) != 0);
      }
    } else if ((driven_ & bit) != 0) {
      high = (drive_level_ & bit) != 0;
    } else {
      high = (field >> 2) == 2 && (odr_ & bit) != 0;  // input with pull-up
    }
    v |= high ? bit : 0u;
  }
  return v;
}

bool GpioPort::level(int pin) const { return (idr() >> pin) & 1u; }

void GpioPort::notify(uint32_t before) {
  const uint32_t after = idr();
  const uint32_t changed = before ^ after;
  if (changed == 0) {
    return;
  }
  for (int pin = 0; pin < 16; ++pin) {
    if ((changed >> pin) & 1u) {
      for (auto& l : listeners_) {
        l(pin, (after >> pin) & 1u, now());
      }
    }
  }
}

void GpioPort::set_odr(uint32_t odr) {
  const uint32_t before = idr();
  odr_ = odr & 0xFFFF;
  notify(before);
}

void GpioPort::drive(int pin, bool level) {
  const uint32_t before = idr();
  driven_ |= 1u << pin;
  drive_level_ = level ? (drive_level_ | (1u << pin)) : (drive_level_ & ~(1u << pin));
  notify(before);
}

void GpioPort::release(int pin) {
  const uint32_t before = idr();
  driven_ &= ~(1u << pin);
  notify(before);
}

uint32_t GpioPort::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(GPIO_TypeDef, CRL):
      return crl_;
    case offsetof(GPIO_TypeDef, CRH):
      return crh_;
    case offsetof(GPIO_TypeDef, IDR):
      return idr();
    case offsetof(GPIO_TypeDef, ODR):
      return odr_;
    case offsetof(GPIO_TypeDef, BSRR):
    case offsetof(GPIO_TypeDef, BRR):
      return 0;  // write-only
    default:
      return cell;
  }
}

void GpioPort::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(GPIO_TypeDef, CRL): {
      const uint32_t before = idr();
      crl_ = value;
      notify(before);
      return;
    }
    case offsetof(GPIO_TypeDef, CRH): {
      const uint32_t before = idr();
      crh_ = value;
      notify(before);
      return;
    }
    case offsetof(GPIO_TypeDef, ODR):
      set_odr(value);
      return;
    case offsetof(GPIO_TypeDef, BSRR):
      // Set wins over reset when both bits of a pin are written.
      set_odr((odr_ & ~(value >> 16)) | (value & 0xFFFF));
      return;
    case offsetof(GPIO_TypeDef, BRR):
      set_odr(odr_ & ~(value & 0xFFFF));
      return;
    default:
      cell = value;
  }
}

// --- Timers ----------------------------------------------------------------------
void TimerModel::reset() {
  std::memset(static_cast<void*>(regs()), 0, sizeof(TIM_TypeDef));
  updates_ = 0;
  schedule(NEVER);
}

bool TimerModel::running() const { return (regs()->CR1.cell & TIM_CR1_CEN) != 0; }

cycles_t TimerModel::period() const {
  const auto* t = regs();
  return (static_cast<cycles_t>(t->PSC.cell & 0xFFFF) + 1) *
         (static_cast<cycles_t>(t->ARR.cell & 0xFFFF) + 1) * cycles_per_clock();
}

void TimerModel::restart(cycles_t from) {
  start_ = from;
  schedule(running() && (regs()->ARR.cell & 0xFFFF) != 0 ? from + period() : NEVER);
}

void TimerModel::update_irq() {
  const auto* t = regs();
  irq_line(irq_, (t->SR.cell & TIM_SR_UIF) != 0 && (t->DIER.cell & TIM_DIER_UIE) != 0);
}

uint32_t TimerModel::read(uint32_t offset, uint32_t& cell) {
  if (offset == offsetof(TIM_TypeDef, CNT) && running()) {
    const auto* t = regs();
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
        regs()->SR.cell |= TIM_SR_UIF;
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
  if ((regs()->CR1.cell & TIM_CR1_UDIS) == 0) {
    regs()->SR.cell |= TIM_SR_UIF;
    update_irq();
  }
  if ((regs()->CR1.cell & TIM_CR1_OPM) != 0) {
    regs()->CR1.cell &= ~TIM_CR1_CEN;
  }
  restart(at);
}

// --- Independent watchdog --------------------------------------------------------
void Iwdg::reset() {
  running_ = false;
  unlocked_ = false;
  pr_ = 0;
  rlr_ = 0xFFF;
  reloads_ = 0;
  schedule(NEVER);
}

cycles_t Iwdg::timeout() const {
  const cycles_t divider = 4ull << pr_;
  return (static_cast<cycles_t>(rlr_) + 1) * divider * CORE_HZ / lsi_hz;
}

uint32_t Iwdg::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(IWDG_TypeDef, PR):
      return pr_;
    case offsetof(IWDG_TypeDef, RLR):
      return rlr_;
    case offsetof(IWDG_TypeDef, SR):
      return 0;  // updates take effect at once here
    default:
      return cell;
  }
}

void Iwdg::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  (void)cell;
  switch (offset) {
    case offsetof(IWDG_TypeDef, KR):
      value &= 0xFFFF;
      if (value == IWDG_KR_ACCESS) {
        unlocked_ = true;
      } else if (value == IWDG_KR_RELOAD || value == IWDG_KR_START) {
        unlocked_ = false;
        if (value == IWDG_KR_START) {
          running_ = true;  // once started, only a reset stops it
        }
        if (running_) {
          reloads_ += value == IWDG_KR_RELOAD ? 1 : 0;
          last_reload_ = now();
          schedule(now() + timeout());
        }
      } else {
        unlocked_ = false;
      }
      return;
    case offsetof(IWDG_TypeDef, PR):
      if (unlocked_) {
        pr_ = value & IWDG_PR_MASK;
      }
      return;
    case offsetof(IWDG_TypeDef, RLR):
      if (unlocked_) {
        rlr_ = value & IWDG_RLR_MASK;
      }
      return;
    default:
      return;
  }
}

void Iwdg::on_due(cycles_t) { vm::reset(ResetCause::Watchdog); }

// --- Backup domain ---------------------------------------------------------------
uint32_t Bkp::read(uint32_t offset, uint32_t& cell) {
  if (offset >= offsetof(BKP_TypeDef, DR) && offset < offsetof(BKP_TypeDef, RTCCR)) {
    return persistent().bkp_dr[(offset - offsetof(BKP_TypeDef, DR)) / 4];
  }
  return cell;
}

void Bkp::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  const bool unlocked = (periph<PWR_TypeDef>(PWR_BASE)->CR.cell & PWR_CR_DBP) != 0;
  if (!unlocked) {
    return;  // the backup domain is write-protected
  }
  if (offset >= offsetof(BKP_TypeDef, DR) && offset < offsetof(BKP_TypeDef, RTCCR)) {
    persistent().bkp_dr[(offset - offsetof(BKP_TypeDef, DR)) / 4] = static_cast<uint16_t>(value);
    return;
  }
  cell = value;
}

// --- Plain blocks ----------------------------------------------------------------
void PlainBlock::reset() { std::memset(vm_address_space(base_), 0, size_); }

// --- Board -----------------------------------------------------------------------
Board::Board() {
  map(NVIC_BASE, sizeof(NVIC_Type), nvic);
  map(SCB_BASE, sizeof(SCB_Type), scb);
  map(SYSTICK_BASE, sizeof(SysTick_Type), systick);
  map(COREDEBUG_BASE, sizeof(CoreDebug_Type), coredebug);
  map(ITM_BASE, 0x1000, itm);
  map(DBGMCU_BASE, sizeof(DBGMCU_Type), dbgmcu);
  map(RCC_BASE, 0x400, rcc);
  map(FLASH_R_BASE, 0x400, flash);
  map(AFIO_BASE, 0x400, afio, {RCC_OFF_APB2ENR, RCC_APB2ENR_AFIOEN});
  map(EXTI_BASE, 0x400, exti);
  map(GPIOA_BASE, 0x400, gpioa, {RCC_OFF_APB2ENR, RCC_APB2ENR_IOPAEN});
  map(GPIOB_BASE, 0x400, gpiob, {RCC_OFF_APB2ENR, RCC_APB2ENR_IOPBEN});
  map(GPIOC_BASE, 0x400, gpioc, {RCC_OFF_APB2ENR, RCC_APB2ENR_IOPCEN});
  map(GPIOD_BASE, 0x400, gpiod, {RCC_OFF_APB2ENR, RCC_APB2ENR_IOPDEN});
  map(TIM2_BASE, 0x400, tim2, {RCC_OFF_APB1ENR, RCC_APB1ENR_TIM2EN});
  map(TIM3_BASE, 0x400, tim3, {RCC_OFF_APB1ENR, RCC_APB1ENR_TIM3EN});
  map(TIM4_BASE, 0x400, tim4, {RCC_OFF_APB1ENR, RCC_APB1ENR_TIM4EN});
  map(TIM7_BASE, 0x400, tim7, {RCC_OFF_APB1ENR, RCC_APB1ENR_TIM7EN});
  map(TIM1_BASE, 0x400, tim1, {RCC_OFF_APB2ENR, RCC_APB2ENR_TIM1EN});
  map(TIM17_BASE, 0x400, tim17, {RCC_OFF_APB2ENR, RCC_APB2ENR_TIM17EN});
  map(USART1_BASE, 0x400, usart1, {RCC_OFF_APB2ENR, RCC_APB2ENR_USART1EN});
  map(USART2_BASE, 0x400, usart2, {RCC_OFF_APB1ENR, RCC_APB1ENR_USART2EN});
  map(IWDG_BASE, 0x400, iwdg);
  map(PWR_BASE, 0x400, pwr, {RCC_OFF_APB1ENR, RCC_APB1ENR_PWREN});
  map(BKP_BASE, 0x400, bkp, {RCC_OFF_APB1ENR, RCC_APB1ENR_BKPEN});
  map(ADC1_BASE, 0x400, adc1, {RCC_OFF_APB2ENR, RCC_APB2ENR_ADC1EN});
  map(DAC_BASE, 0x400, dac, {RCC_OFF_APB1ENR, RCC_APB1ENR_DACEN});
}

void Board::reset() {
  rcc.reset();  // first: the other models read the clock configuration
  nvic.reset();
  scb.reset();
  systick.reset();
  for (GpioPort* g : {&gpioa, &gpiob, &gpioc, &gpiod}) {
    g->reset();
  }
  for (TimerModel* t : {&tim2, &tim3, &tim4, &tim7, &tim1, &tim17}) {
    t->reset();
  }
  usart1.reset();
  usart2.reset();
  iwdg.reset();
  adc1.reset();
  dac.reset();
  for (PlainBlock* b : {&pwr, &flash, &afio, &exti, &dbgmcu, &itm, &coredebug}) {
    b->reset();
  }
}

GpioPort& Board::gpio(char port) {
  switch (port) {
    case 'A':
      return gpioa;
    case 'B':
      return gpiob;
    case 'C':
      return gpioc;
    default:
      return gpiod;
  }
}

}  // namespace vm
