// DBGMCU model.
#include "vm/dbgmcu.h"

#include "stm32f100_regs.h"

namespace vm {
namespace {

// DEV_ID 0x420 (low- and medium-density value line), REV_ID 0x1001 (revision Z).
constexpr uint32_t DBGMCU_IDCODE_F100_REV_Z = 0x10016420;

// On the private peripheral bus: no enable bit.
const Registered<DbgmcuModel> dbgmcu_model({"DBGMCU", DBGMCU_BASE, sizeof(DBGMCU_Type)});

}  // namespace

void DbgmcuModel::reset() { regs<DBGMCU_Type>()->CR.cell = 0; }

uint32_t DbgmcuModel::read(uint32_t offset, uint32_t& cell) {
  return offset == offsetof(DBGMCU_Type, IDCODE) ? DBGMCU_IDCODE_F100_REV_Z : cell;
}

void DbgmcuModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  if (offset == offsetof(DBGMCU_Type, CR)) {
    cell = value;  // IDCODE is read-only
  }
}

std::vector<RegisterBits> DbgmcuModel::registers() const {
  // Counters and timeouts that stop while a debugger halts the core: no
  // debugger ever halts it here, so they are kept as written.
  return {{"CR", offsetof(DBGMCU_Type, CR), 0xFFFFFF00}};
}

}  // namespace vm
