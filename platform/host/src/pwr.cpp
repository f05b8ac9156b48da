// PWR model.
#include "vm/pwr.h"

#include "stm32f100_regs.h"

namespace vm {
namespace {

constexpr uint32_t PWR_CR_WRITABLE = 0x1F3;     // LPDS, PDDS, PVDE, PLS, DBP
constexpr uint32_t PWR_CSR_WRITABLE = 1u << 8;  // EWUP; the flags are the chip's

const Registered<PwrModel> pwr_model({"PWR", PWR_BASE, 0x400, apb1_clock(RCC_APB1ENR_PWREN)});

}  // namespace

void PwrModel::reset() {
  auto* pwr = regs<PWR_TypeDef>();
  pwr->CR.cell = 0;
  pwr->CSR.cell = 0;
}

void PwrModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  // CWUF and CSBF clear flags this board never raises, and read as zero.
  if (offset == offsetof(PWR_TypeDef, CR)) {
    cell = value & PWR_CR_WRITABLE;
  } else if (offset == offsetof(PWR_TypeDef, CSR)) {
    cell = value & PWR_CSR_WRITABLE;
  }
}

std::vector<RegisterBits> PwrModel::registers() const { return {{"CR", offsetof(PWR_TypeDef, CR), PWR_CR_DBP}}; }

}  // namespace vm
