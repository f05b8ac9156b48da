// SysTick model.
#include "vm/systick.h"

#include "stm32f100_regs.h"
#include "vm/board.h"
#include "vm/rcc.h"

namespace vm {
namespace {
// Models the SysTick counter without stepping it. One event is scheduled at the next wrap, and the
// current count is worked out from the time left until then. on_due() sets COUNTFLAG, pends the
// interrupt if TICKINT asks for it and starts the next period, while restart() is the one place
// that begins or stops a count.
const Registered<SysTickModel> systick_model(
    {.name = "SysTick", .base = SYSTICK_BASE, .size = sizeof(SysTick_Type), .irqs = {SysTick_IRQn}});
}  // namespace

SysTickModel& systick() {
  static SysTickModel& model = board().get<SysTickModel>("SysTick");
  return model;
}

void SysTickModel::reset() {
  auto* st = regs<SysTick_Type>();
  st->CTRL.cell = 0;
  st->LOAD.cell = 0;
  st->VAL.cell = 0;
  st->CALIB.cell = 0;
  wraps_ = 0;
  schedule(NEVER);
}

// A period is LOAD + 1 counts, each of 1 or 8 HCLK clocks. With LOAD 2999 and CLKSOURCE clear it
// is 3000 * 8 = 24000 clocks, then scaled to virtual cycles.
cycles_t SysTickModel::period() const {
  const auto* st = regs<SysTick_Type>();
  const cycles_t div = (st->CTRL.cell & SysTick_CTRL_CLKSOURCE) != 0 ? 1 : 8;
  return (static_cast<cycles_t>(st->LOAD.cell & SysTick_LOAD_RELOAD_MASK) + 1) * div * cycles_per_clock();
}

// A LOAD of 0 keeps the counter idle even when enabled, so no event is scheduled.
void SysTickModel::restart(cycles_t from) {
  const auto* st = regs<SysTick_Type>();
  start_ = from;
  const bool on = (st->CTRL.cell & SysTick_CTRL_ENABLE) != 0 && (st->LOAD.cell & SysTick_LOAD_RELOAD_MASK) != 0;
  schedule(on ? from + period() : NEVER);
}

uint32_t SysTickModel::read(uint32_t offset, uint32_t& cell) {
  auto* st = regs<SysTick_Type>();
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
    // Dividing the period by LOAD + 1 leaves the cycles of one count, so a LOAD written in
    // mid-period does not distort the rate. With 80 cycles left and 8 per count, VAL reads 10.
    const cycles_t per_count = period() / ((st->LOAD.cell & SysTick_LOAD_RELOAD_MASK) + 1);
    return static_cast<uint32_t>(left / per_count) & SysTick_LOAD_RELOAD_MASK;
  }
  if (offset == offsetof(SysTick_Type, CALIB)) {
    return 0x40000000 | (CORE_HZ / 8 / 100 - 1);  // no reference clock; 10 ms at HCLK/8
  }
  return cell;
}

void SysTickModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  auto* st = regs<SysTick_Type>();
  if (offset == offsetof(SysTick_Type, CTRL)) {
    const bool was_on = (cell & SysTick_CTRL_ENABLE) != 0;
    // COUNTFLAG is kept from the cell, as a write to CTRL must neither set nor clear it.
    cell = (cell & SysTick_CTRL_COUNTFLAG) | (value & 7u);
    // A write that leaves the counter enabled keeps the running period; a new CLKSOURCE then
    // counts from the next restart.
    if (!was_on || (value & SysTick_CTRL_ENABLE) == 0) {
      restart(now());
    }
  } else if (offset == offsetof(SysTick_Type, LOAD)) {
    // No restart here: the event already scheduled stands, and the new value takes effect at the
    // next wrap or VAL write.
    cell = value & SysTick_LOAD_RELOAD_MASK;
  } else if (offset == offsetof(SysTick_Type, VAL)) {
    cell = 0;  // any write clears the counter and COUNTFLAG
    st->CTRL.cell &= ~SysTick_CTRL_COUNTFLAG;
    restart(now());
  }
}

void SysTickModel::on_due(cycles_t at) {
  auto* st = regs<SysTick_Type>();
  ++wraps_;
  st->CTRL.cell |= SysTick_CTRL_COUNTFLAG;
  if ((st->CTRL.cell & SysTick_CTRL_TICKINT) != 0) {
    set_pending(irq());
  }
  // Counts from the time the event was due, not from now(), so late service adds no drift. The
  // period is read afresh, which is where a changed LOAD comes in.
  restart(at);
}

std::vector<RegisterBits> SysTickModel::registers() const {
  return {
      // COUNTFLAG is read-only: a read-modify-write writes it back as read.
      {"CTRL", offsetof(SysTick_Type, CTRL),
       SysTick_CTRL_ENABLE | SysTick_CTRL_TICKINT | SysTick_CTRL_CLKSOURCE | SysTick_CTRL_COUNTFLAG},
      {"LOAD", offsetof(SysTick_Type, LOAD), SysTick_LOAD_RELOAD_MASK},
      {"VAL", offsetof(SysTick_Type, VAL), SysTick_LOAD_RELOAD_MASK},  // any value clears the counter
  };
}

}  // namespace vm
