// SCB model.
#include "vm/scb.h"

#include "stm32f100_regs.h"
#include "vm/board.h"

namespace vm {
namespace {

// Models the system control block: priority grouping, the system handlers' priorities, the SysTick
// pending bit and the software reset request. Pending state is not stored here but asked for and
// changed through the core's calls. Priority changes are announced with priorities_changed(), and
// a keyed AIRCR write can end the boot through vm::reset().
constexpr uint32_t CPUID_CORTEX_M3_R1P1 = 0x411FC231;
constexpr uint32_t AIRCR_VECTKEYSTAT = 0xFA05u << 16;
constexpr uint32_t ICSR_PENDSTSET = 1u << 26;
constexpr uint32_t ICSR_PENDSTCLR = 1u << 25;

const Registered<ScbModel> scb_model({"SCB", SCB_BASE, sizeof(SCB_Type)});

}  // namespace

ScbModel& scb() {
  static ScbModel& model = board().get<ScbModel>("SCB");
  return model;
}

void ScbModel::reset() {
  prigroup_ = 0;
  auto* scb = regs<SCB_Type>();
  for (auto& w : scb->SHPR) {
    w.cell = 0;
  }
  priorities_changed();
}

uint32_t ScbModel::shpr(int index) const { return regs<SCB_Type>()->SHPR[index].cell; }

uint32_t ScbModel::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(SCB_Type, CPUID):
      return CPUID_CORTEX_M3_R1P1;
    case offsetof(SCB_Type, AIRCR):
      // The upper half reads as a different pattern from the key that writes need. A prigroup_ of
      // 3 reads as 0xFA050300. Firmware that changes the grouping therefore has to replace the
      // upper half, not write it back as read.
      return AIRCR_VECTKEYSTAT | (prigroup_ << SCB_AIRCR_PRIGROUP_SHIFT);
    case offsetof(SCB_Type, ICSR):
      return (is_pending(SysTick_IRQn) ? ICSR_PENDSTSET : 0u);
    default:
      return cell;
  }
}

void ScbModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(SCB_Type, AIRCR):
      if ((value & SCB_AIRCR_VECTKEY_MASK) != SCB_AIRCR_VECTKEY) {
        return;  // writes without the key are ignored
      }
      prigroup_ = (value & SCB_AIRCR_PRIGROUP_MASK) >> SCB_AIRCR_PRIGROUP_SHIFT;
      priorities_changed();
      // Comes last because vm::reset() does not return: it jumps to the runner's trap or aborts.
      if ((value & SCB_AIRCR_SYSRESETREQ) != 0) {
        vm::reset(ResetCause::Software);
      }
      return;
    case offsetof(SCB_Type, ICSR):
      // If both bits are written, set wins over clear. Writing neither leaves the pending state
      // alone.
      if ((value & ICSR_PENDSTSET) != 0) {
        set_pending(SysTick_IRQn);
      } else if ((value & ICSR_PENDSTCLR) != 0) {
        clear_pending(SysTick_IRQn);
      }
      return;
    case offsetof(SCB_Type, SHPR[0]):
    case offsetof(SCB_Type, SHPR[1]):
    case offsetof(SCB_Type, SHPR[2]):
      // Only the top four bits of each priority byte are kept: 0xFF written reads back as 0xF0.
      cell = value & 0xF0F0F0F0;
      priorities_changed();
      return;
    default:
      cell = value;
  }
}

std::vector<RegisterBits> ScbModel::registers() const {
  return {
      {"ICSR", offsetof(SCB_Type, ICSR), ICSR_PENDSTSET | ICSR_PENDSTCLR},
      {"AIRCR", offsetof(SCB_Type, AIRCR), SCB_AIRCR_VECTKEY_MASK | SCB_AIRCR_PRIGROUP_MASK | SCB_AIRCR_SYSRESETREQ},
      // The four priority bits the chip implements, the top of each byte.
      {"SHPR", offsetof(SCB_Type, SHPR), 0xF0F0F0F0, 3, 4, 1},
  };
}

}  // namespace vm
