// DMA1 model.
#include "vm/dma.h"

#include <cstring>

#include "stm32f100_regs.h"
#include "vm/board.h"

namespace vm {
namespace {

// Moves one item between a peripheral and memory for each request() on a channel, through
// bus_read() and bus_write(). Firmware programs the count and addresses while the channel is off,
// then sets EN; progress is kept partly in CNDTR and partly in the channel's own counters. Flags
// collect in ISR, and update_irq() derives the interrupt line from them and CCR, so it must follow
// a change to either. Channels count from 1, while the interrupt list and the CH array count from
// 0.
const Registered<DmaModel> dma1_model({"DMA1",
                                       DMA1_BASE,
                                       0x400,
                                       {offsetof(RCC_TypeDef, AHBENR), RCC_AHBENR_DMA1EN, 0},
                                       {DMA1_Channel1_IRQn, DMA1_Channel2_IRQn, DMA1_Channel3_IRQn, DMA1_Channel4_IRQn,
                                        DMA1_Channel5_IRQn, DMA1_Channel6_IRQn, DMA1_Channel7_IRQn}});

constexpr uint32_t CHANNEL_FIRST = offsetof(DMA_TypeDef, CH);
constexpr uint32_t CHANNEL_SIZE = sizeof(DMA_Channel_TypeDef);

// Channel 1..7 of a channel register offset, 0 for ISR and IFCR.
unsigned channel_of(uint32_t offset) {
  if (offset < CHANNEL_FIRST || offset >= CHANNEL_FIRST + DmaModel::CHANNELS * CHANNEL_SIZE) {
    return 0;
  }
  // CHANNEL_FIRST + 2 * CHANNEL_SIZE + 4 gives 2 + 1 = channel 3; the remainder, 4, selects the
  // register in write().
  return (offset - CHANNEL_FIRST) / CHANNEL_SIZE + 1;
}

// Size codes 0, 1 and 2 give 1, 2 and 4 bytes.
unsigned item_bytes(uint32_t ccr, uint32_t shift) { return 1u << ((ccr >> shift) & 3u); }

}  // namespace

DmaModel& dma1() {
  static DmaModel& model = board().get<DmaModel>("DMA1");
  return model;
}

void DmaModel::reset() {
  std::memset(static_cast<void*>(dma()), 0, sizeof(DMA_TypeDef));
  for (Channel& c : channels_) {
    c = Channel{};
  }
  for (unsigned n = 1; n <= CHANNELS; ++n) {
    // Clearing the storage directly bypasses update_irq(), so a line still asserted has to be
    // lowered here.
    irq_line(irq(n - 1), false);
  }
}

uint32_t DmaModel::read(uint32_t offset, uint32_t& cell) {
  if (offset == offsetof(DMA_TypeDef, IFCR)) {
    return 0;  // write-only
  }
  return cell;
}

void DmaModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  if (offset == offsetof(DMA_TypeDef, ISR)) {
    return;  // read-only
  }
  if (offset == offsetof(DMA_TypeDef, IFCR)) {
    uint32_t clear = value;
    for (unsigned n = 1; n <= CHANNELS; ++n) {
      if ((value >> dma_flags_shift(n) & DMA_ISR_GIF) != 0) {
        clear |= DMA_ISR_CHANNEL_FLAGS << dma_flags_shift(n);  // CGIF clears all four flags of its channel
      }
    }
    // Flags go first, then the lines are worked out again; a line stays up if another enabled flag
    // of its channel is still set.
    dma()->ISR.cell &= ~clear;
    for (unsigned n = 1; n <= CHANNELS; ++n) {
      update_irq(n);
    }
    return;
  }
  const unsigned n = channel_of(offset);
  if (n == 0) {
    cell = value;
    return;
  }
  DMA_Channel_TypeDef& ch = dma()->CH[n - 1];
  const uint32_t reg = (offset - CHANNEL_FIRST) % CHANNEL_SIZE;
  // Taken before the cell changes, since on a CCR write the cell is this same register.
  const bool enabled = (ch.CCR.cell & DMA_CCR_EN) != 0;
  switch (reg) {
    case offsetof(DMA_Channel_TypeDef, CCR):
      // Only the step from off to on restarts the addresses; rewriting CCR with EN still set
      // leaves a running transfer where it is.
      if (!enabled && (value & DMA_CCR_EN) != 0) {
        channel(n).done = 0;  // the address counters start again from CPAR and CMAR
      }
      cell = value & DMA_CCR_MASK;
      // Enabling an interrupt whose flag is already set raises the line at once, and disabling it
      // can lower the line.
      update_irq(n);
      return;
    case offsetof(DMA_Channel_TypeDef, CNDTR):
    case offsetof(DMA_Channel_TypeDef, CPAR):
    case offsetof(DMA_Channel_TypeDef, CMAR):
      if (enabled) {
        return;  // written only while the channel is off
      }
      cell = reg == offsetof(DMA_Channel_TypeDef, CNDTR) ? value & DMA_CNDTR_MASK : value;
      if (reg == offsetof(DMA_Channel_TypeDef, CNDTR)) {
        // CNDTR counts down, so the starting count is kept for the half-way test and the circular
        // reload.
        channel(n).programmed = cell;
      }
      return;
    default:
      return;
  }
}

// Needs n from 1 to 7. A request to a channel that is off or has no items left is dropped, not
// queued.
void DmaModel::request(unsigned n) {
  DMA_Channel_TypeDef& ch = dma()->CH[n - 1];
  const uint32_t ccr = ch.CCR.cell;
  if ((ccr & DMA_CCR_EN) == 0 || ch.CNDTR.cell == 0) {
    return;
  }
  Channel& c = channel(n);
  const unsigned psize = item_bytes(ccr, DMA_CCR_PSIZE_SHIFT);
  const unsigned msize = item_bytes(ccr, DMA_CCR_MSIZE_SHIFT);
  // CPAR and CMAR keep their programmed values, and the offset comes from done: the fourth 2-byte
  // item with PINC set is at CPAR + 3 * 2.
  const uint32_t paddr = ch.CPAR.cell + ((ccr & DMA_CCR_PINC) != 0 ? c.done * psize : 0);
  const uint32_t maddr = ch.CMAR.cell + ((ccr & DMA_CCR_MINC) != 0 ? c.done * msize : 0);
  if ((ccr & DMA_CCR_DIR) != 0) {
    // The source is read at its own width and zero-extended, then written with the width of the
    // destination side.
    bus_write(paddr, bus_read(maddr, msize), psize);
  } else {
    bus_write(maddr, bus_read(paddr, psize), msize);
  }
  ++c.transfers;
  ++c.done;
  ch.CNDTR.cell = ch.CNDTR.cell - 1;
  // With 10 items programmed this holds after the fifth. The test needs done already advanced and
  // not yet reset by the circular reload.
  if (c.done * 2 == c.programmed) {
    raise(n, DMA_ISR_HTIF);
  }
  if (ch.CNDTR.cell == 0) {
    raise(n, DMA_ISR_TCIF);
    // Circular mode begins the next round with the same count and base addresses. Otherwise CNDTR
    // stays at 0 and requests are ignored until firmware turns the channel off and writes a new
    // count.
    if ((ccr & DMA_CCR_CIRC) != 0) {
      ch.CNDTR.cell = c.programmed;
      c.done = 0;
    }
  }
}

void DmaModel::raise(unsigned n, uint32_t flags) {
  dma()->ISR.cell |= (flags | DMA_ISR_GIF) << dma_flags_shift(n);
  update_irq(n);
}

// The line is a level: up while any of the three flags is set together with its enable bit. GIF
// alone does not raise it.
void DmaModel::update_irq(unsigned n) {
  const uint32_t isr = dma()->ISR.cell >> dma_flags_shift(n);
  const uint32_t ccr = dma()->CH[n - 1].CCR.cell;
  const bool asserted = ((isr & DMA_ISR_TCIF) != 0 && (ccr & DMA_CCR_TCIE) != 0) ||
                        ((isr & DMA_ISR_HTIF) != 0 && (ccr & DMA_CCR_HTIE) != 0) ||
                        ((isr & DMA_ISR_TEIF) != 0 && (ccr & DMA_CCR_TEIE) != 0);
  irq_line(irq(n - 1), asserted);
}

std::vector<RegisterBits> DmaModel::registers() const {
  constexpr uint32_t sizes = (3u << DMA_CCR_PSIZE_SHIFT) | (3u << DMA_CCR_MSIZE_SHIFT);
  // The priority between channels: the requests of the one channel in use never meet another's.
  constexpr uint32_t priority = 3u << DMA_CCR_PL_SHIFT;
  // ISR is left out, so a nonzero write to it stops the run before write() can ignore it. IFCR's
  // mask covers 7 channels * 4 flags = 28 bits.
  return {
      {"IFCR", offsetof(DMA_TypeDef, IFCR), 0x0FFFFFFF},
      {"CCR", offsetof(DMA_TypeDef, CH[0].CCR),
       DMA_CCR_EN | DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_TEIE | DMA_CCR_DIR | DMA_CCR_CIRC | DMA_CCR_PINC |
           DMA_CCR_MINC | sizes | priority,
       CHANNELS, CHANNEL_SIZE, 1},
      {"CNDTR", offsetof(DMA_TypeDef, CH[0].CNDTR), DMA_CNDTR_MASK, CHANNELS, CHANNEL_SIZE, 1},
      {"CPAR", offsetof(DMA_TypeDef, CH[0].CPAR), ALL_BITS, CHANNELS, CHANNEL_SIZE, 1},
      {"CMAR", offsetof(DMA_TypeDef, CH[0].CMAR), ALL_BITS, CHANNELS, CHANNEL_SIZE, 1},
  };
}

}  // namespace vm
