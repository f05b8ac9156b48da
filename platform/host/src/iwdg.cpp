// Independent watchdog model.
#include "vm/iwdg.h"

#include "stm32f100_regs.h"
#include "vm/board.h"

namespace vm {
namespace {
// Runs from the LSI: no enable bit gates it.
const Registered<IwdgModel> iwdg_model({"IWDG", IWDG_BASE, 0x400});
}  // namespace

IwdgModel& iwdg() {
  static IwdgModel& model = board().get<IwdgModel>("IWDG");
  return model;
}

// schedule(NEVER) cancels the deadline, so a watchdog started before the reset cannot fire after
// it.
void IwdgModel::reset() {
  running_ = false;
  unlocked_ = false;
  pr_ = 0;
  rlr_ = 0xFFF;
  reloads_ = 0;
  schedule(NEVER);
}

// LSI periods converted to core cycles, dividing last to keep precision. The reset values give
// (4095 + 1) * 4 = 16384 LSI periods.
cycles_t IwdgModel::timeout() const {
  const cycles_t divider = 4ull << pr_;
  return (static_cast<cycles_t>(rlr_) + 1) * divider * CORE_HZ / lsi_hz;
}

uint32_t IwdgModel::read(uint32_t offset, uint32_t& cell) {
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

void IwdgModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  (void)cell;
  switch (offset) {
    case offsetof(IWDG_TypeDef, KR):
      value &= 0xFFFF;
      // This key opens PR and RLR for writing; any other value written to KR closes them again.
      if (value == IWDG_KR_ACCESS) {
        unlocked_ = true;
      } else if (value == IWDG_KR_RELOAD || value == IWDG_KR_START) {
        unlocked_ = false;
        if (value == IWDG_KR_START) {
          running_ = true;  // once started, only a reset stops it
        }
        // The deadline is worked out only here, so a new PR or RLR counts from the next reload or
        // start. A reload before the start only locks the registers.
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

// Reached only when no reload moved the deadline in time.
void IwdgModel::on_due(cycles_t) { vm::reset(ResetCause::Watchdog); }

std::vector<RegisterBits> IwdgModel::registers() const {
  // SR is not listed, as write() ignores it.
  return {
      {"KR", offsetof(IWDG_TypeDef, KR), 0xFFFF},
      {"PR", offsetof(IWDG_TypeDef, PR), IWDG_PR_MASK},
      {"RLR", offsetof(IWDG_TypeDef, RLR), IWDG_RLR_MASK},
  };
}

}  // namespace vm
