// DMA1 of the virtual chip: channels move one item per request between a
// peripheral register and RAM, count down, raise half and complete flags and
// their interrupts, and reload in circular mode.
#pragma once

#include <cstdint>

#include "vm/model.h"

namespace vm {

class DmaModel : public Model {
 public:
  static constexpr unsigned CHANNELS = 7;
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  // A peripheral asks channel `n` (1..7) for one transfer.
  void request(unsigned n);
  uint64_t transfers(unsigned n) const { return channel(n).transfers; }

 private:
  struct Channel {
    uint32_t programmed = 0;  // CNDTR as last written, reloaded in circular mode
    uint32_t done = 0;        // items moved since the channel was enabled or reloaded
    uint64_t transfers = 0;
  };
  Channel& channel(unsigned n) { return channels_[n - 1]; }
  const Channel& channel(unsigned n) const { return channels_[n - 1]; }
  DMA_TypeDef* dma() const { return regs<DMA_TypeDef>(); }
  void raise(unsigned n, uint32_t flags);
  void update_irq(unsigned n);
  Channel channels_[CHANNELS];
};

DmaModel& dma1();

}  // namespace vm
