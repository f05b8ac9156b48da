// DAC model, channel 1.
#include "vm/dac.h"

#include <cstddef>

#include "vm/board.h"

namespace vm {
namespace {
// Channel 1 drives the radio's transmit audio (PA4).
const Registered<DacModel> dac_model({"DAC", DAC_BASE, 0x400, apb1_clock(RCC_APB1ENR_DACEN)});
}  // namespace

DacModel& dac() {
  static DacModel& model = board().get<DacModel>("DAC");
  return model;
}

void DacModel::reset() {
  cr_ = 0;
  dhr1_ = 0;
  dor1_ = 0;
  conversions_ = 0;
  // The listeners belong to the devices wired to the pin and stay.
}

// Copies the held value to the output and passes it to the listeners with the current time. They
// are told even when the value is unchanged; with EN1 clear nothing moves and conversions_ stays
// put.
void DacModel::convert() {
  if ((cr_ & DAC_CR_EN1) == 0) {
    return;
  }
  dor1_ = dhr1_;
  ++conversions_;
  listeners_.notify(dor1_, now());
}

uint32_t DacModel::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(DAC_TypeDef, CR):
      return cr_;
    case offsetof(DAC_TypeDef, SWTRIGR):
      return 0;  // cleared by hardware one clock after the trigger
    case offsetof(DAC_TypeDef, DHR12R1):
      return dhr1_;
    case offsetof(DAC_TypeDef, DHR8R1):
      return dhr1_ >> 4;
    case offsetof(DAC_TypeDef, DOR1):
      return dor1_;
    default:
      return cell;
  }
}

void DacModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  const bool triggered = (cr_ & DAC_CR_TEN1) != 0;
  switch (offset) {
    case offsetof(DAC_TypeDef, CR):
      // Setting EN1 converts nothing by itself: a value already in dhr1_ reaches the output at the
      // next data write or trigger.
      cr_ = value & 0x1FFF1FFF;
      return;
    case offsetof(DAC_TypeDef, SWTRIGR):
      if ((value & DAC_SWTRIGR_SWTRIG1) != 0 && triggered && (cr_ & DAC_CR_TSEL1_MASK) == DAC_CR_TSEL1_SWTRIG) {
        convert();
      }
      return;
    case offsetof(DAC_TypeDef, DHR12R1):
      dhr1_ = static_cast<uint16_t>(value & DAC_DOR_MASK);
      break;
    case offsetof(DAC_TypeDef, DHR12L1):
      // The data registers share dhr1_ as a right-aligned 12-bit value: 0xABC0 here and 0xABC in
      // DHR12R1 both store 0xABC, while 0xAB in DHR8R1 stores 0xAB0.
      dhr1_ = static_cast<uint16_t>((value >> 4) & DAC_DOR_MASK);
      break;
    case offsetof(DAC_TypeDef, DHR8R1):
      dhr1_ = static_cast<uint16_t>((value & DAC_DHR8R1_MASK) << 4);
      break;
    default:
      cell = value;
      return;
  }
  // Without TEN1 a data write converts at once; with it the value waits in dhr1_ for a trigger.
  if (!triggered) {
    convert();
  }
}

// Left-aligned data with any of its low four bits set stops the run, as DHR12L1 declares only the
// bits above them.
std::vector<RegisterBits> DacModel::registers() const {
  return {
      {"CR", offsetof(DAC_TypeDef, CR), DAC_CR_EN1 | DAC_CR_TEN1 | DAC_CR_TSEL1_MASK},  // channel 1, no wave
      {"SWTRIGR", offsetof(DAC_TypeDef, SWTRIGR), DAC_SWTRIGR_SWTRIG1},
      {"DHR12R1", offsetof(DAC_TypeDef, DHR12R1), DAC_DOR_MASK},
      {"DHR12L1", offsetof(DAC_TypeDef, DHR12L1), DAC_DOR_MASK << 4},
      {"DHR8R1", offsetof(DAC_TypeDef, DHR8R1), DAC_DHR8R1_MASK},
  };
}

}  // namespace vm
