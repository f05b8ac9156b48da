// Backup domain model.
#include "vm/bkp.h"

#include "stm32f100_regs.h"

namespace vm {
namespace {
// Serves the backup data registers from persistent() instead of the block's own cells, and drops
// writes while PWR's DBP bit is clear.
const Registered<BkpModel> bkp_model({"BKP", BKP_BASE, 0x400, apb1_clock(RCC_APB1ENR_BKPEN)});
}  // namespace

uint32_t BkpModel::read(uint32_t offset, uint32_t& cell) {
  if (offset >= offsetof(BKP_TypeDef, DR) && offset < offsetof(BKP_TypeDef, RTCCR)) {
    // Registers are one word apart: DR + 8 gives index 2, which registers() names DR[3].
    return persistent().bkp_dr[(offset - offsetof(BKP_TypeDef, DR)) / 4];
  }
  return cell;
}

void BkpModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  // Reads the PWR cell directly, so this works whether or not PWR is clocked.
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

std::vector<RegisterBits> BkpModel::registers() const {
  return {{"DR", offsetof(BKP_TypeDef, DR), 0xFFFF, 10, 4, 1}};
}

}  // namespace vm
