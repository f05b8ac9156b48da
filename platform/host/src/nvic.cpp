// NVIC model.
#include "vm/nvic.h"

#include <cstring>

#include "stm32f100_regs.h"
#include "vm/board.h"

namespace vm {
namespace {
// Models the interrupt controller's registers. Only the enable bits live here, in enabled_, shared
// by the set and clear banks; pending and active state is asked for line by line through
// is_pending and is_active, and priorities stay in the IPR cells. Changes to an enable bit or a
// priority end in priorities_changed(), so that interrupt selection does not go on with old
// values.
const Registered<NvicModel> nvic_model({"NVIC", NVIC_BASE, sizeof(NVIC_Type)});
}  // namespace

NvicModel& nvic() {
  static NvicModel& model = board().get<NvicModel>("NVIC");
  return model;
}

void NvicModel::reset() {
  std::memset(enabled_, 0, sizeof enabled_);
  std::memset(static_cast<void*>(regs<NVIC_Type>()->IPR), 0, sizeof(NVIC_Type::IPR));
  priorities_changed();
}

int NvicModel::priority(int irq) const {
  const uint32_t word = regs<NVIC_Type>()->IPR[irq >> 2].cell;
  return static_cast<int>((word >> ((irq & 3) * 8)) & 0xF0);  // four implemented bits
}
uint32_t NvicModel::read(uint32_t offset, uint32_t& cell) {
  // Each bank spans 0x80 bytes, so the low seven bits give the word within it: 0x004 (ISER) and
  // 0x084 (ICER) both give word 1.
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

void NvicModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  const uint32_t word = (offset & 0x7F) / 4;
  // Zero bits change nothing in these banks, so firmware can touch one line without a
  // read-modify-write. Lines from IRQ_COUNT up are skipped.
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
  if (offset < 0x100 || offset >= 0x300) {  // an enable bit or a priority
    priorities_changed();
  }
}

std::vector<RegisterBits> NvicModel::registers() const {
  static_assert(IRQ_COUNT > 32 && IRQ_COUNT <= 64, "two words of lines");
  // Masks off the lines the chip lacks: 40 lines would leave 8 in the second word, giving 0xFF.
  constexpr uint32_t upper = (1u << (IRQ_COUNT - 32)) - 1;  // the lines of the second word
  constexpr uint16_t priority_words = (IRQ_COUNT + 3) / 4;
  std::vector<RegisterBits> r;
  for (const auto& [name, offset] : {std::pair{"ISER", 0x000u}, std::pair{"ICER", 0x080u}, std::pair{"ISPR", 0x100u},
                                     std::pair{"ICPR", 0x180u}}) {
    r.push_back({name, offset, ALL_BITS, 1, 4, 0});
    r.push_back({name, offset + 4, upper, 1, 4, 1});
  }
  // The four priority bits the chip implements, the top of each byte.
  r.push_back({"IPR", 0x300, 0xF0F0F0F0, priority_words});
  return r;
}

}  // namespace vm
