// AFIO model (RM0041 section 8.4).
#include "vm/afio.h"

#include <cstring>

#include "stm32f100_regs.h"
#include "vm/board.h"

namespace vm {
namespace {

// Stores the AFIO registers and answers which GPIO port feeds an EXTI line. The bus calls write(),
// which trims each value to the writable bits of its register, and exti_source() later decodes the
// stored EXTICR words. The port choice has no other copy, so an answer follows the latest EXTICR
// write.
constexpr uint32_t AFIO_EVCR_WRITABLE = 0xFF;                                 // EVOE, PORT, PIN
constexpr uint32_t AFIO_MAPR_SWJ_CFG_MASK = 7u << 24;                         // write-only: reads as zero
constexpr uint32_t AFIO_MAPR_WRITABLE = 0x00019FFF | AFIO_MAPR_SWJ_CFG_MASK;  // bits 13-14 reserved
constexpr uint32_t AFIO_EXTICR_WRITABLE = 0xFFFF;                             // four 4-bit EXTIx fields
constexpr uint32_t AFIO_EXTICR_FIELD_BITS = 4;
constexpr uint32_t AFIO_EXTICR_LINES = 4;
constexpr uint32_t AFIO_MAPR2_WRITABLE = 0x3FFF;  // timer, CEC, DMA and misc remaps

const Registered<AfioModel> afio_model({"AFIO", AFIO_BASE, 0x400, apb2_clock(RCC_APB2ENR_AFIOEN)});

}  // namespace

// The first call may make the board, after which register_model() aborts, so keep it out of static
// initialisation.
AfioModel& afio() {
  static AfioModel& model = board().get<AfioModel>("AFIO");
  return model;
}

void AfioModel::reset() { std::memset(static_cast<void*>(regs<AFIO_TypeDef>()), 0, sizeof(AFIO_TypeDef)); }

uint32_t AfioModel::read(uint32_t offset, uint32_t& cell) {
  // SWJ_CFG stays in the cell as written and is hidden only here.
  return offset == offsetof(AFIO_TypeDef, MAPR) ? cell & ~AFIO_MAPR_SWJ_CFG_MASK : cell;
}

void AfioModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(AFIO_TypeDef, EVCR):
      cell = value & AFIO_EVCR_WRITABLE;
      return;
    case offsetof(AFIO_TypeDef, MAPR):
      cell = value & AFIO_MAPR_WRITABLE;
      return;
    case offsetof(AFIO_TypeDef, EXTICR[0]):
    case offsetof(AFIO_TypeDef, EXTICR[1]):
    case offsetof(AFIO_TypeDef, EXTICR[2]):
    case offsetof(AFIO_TypeDef, EXTICR[3]):
      cell = value & AFIO_EXTICR_WRITABLE;
      return;
    case offsetof(AFIO_TypeDef, MAPR2):
      cell = value & AFIO_MAPR2_WRITABLE;
      return;
    default:
      return;  // reserved
  }
}

char AfioModel::exti_source(int line) const {
  const uint32_t word = regs<AFIO_TypeDef>()->EXTICR[line / AFIO_EXTICR_LINES].cell;
  const uint32_t field = (word >> ((line % AFIO_EXTICR_LINES) * AFIO_EXTICR_FIELD_BITS)) & 0xF;
  return static_cast<char>('A' + field);
}

// The bus checks writes against these bits before write() runs, so setting an undeclared bit, such
// as any in EVCR or MAPR2, stops the run.
std::vector<RegisterBits> AfioModel::registers() const {
  return {
      // No debugger is attached: which debug port the pins keep changes nothing.
      {"MAPR", offsetof(AFIO_TypeDef, MAPR), AFIO_MAPR_SWJ_CFG_MASK},
      {"EXTICR", offsetof(AFIO_TypeDef, EXTICR), AFIO_EXTICR_WRITABLE, 4, 4, 1},
  };
}

}  // namespace vm
