// How a chip model joins the virtual board. A model's own source file
// declares where it sits and registers it; nothing else on the board needs
// to know about it:
//
//   namespace { const Registered<IwdgModel> iwdg_model({"IWDG", IWDG_BASE, 0x400}); }
//
// The board makes every registered model when it is first used, in bus
// address order (which also fixes the order of their events at the same
// cycle), maps it and resets it at each power-on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "reg_access.h"
#include "stm32f100_regs.h"
#include "vm/vm.h"

namespace vm {

class Board;

// What a chip model declares about itself.
struct ModelSpec {
  const char* name;            // the reference manual's name of the instance: "TIM7", "USART1"
  uintptr_t base;              // its register block on the bus
  uint32_t size;               // bytes of bus it answers for
  ClockGate gate = {};         // the RCC enable bit; none: always clocked
  std::vector<int> irqs = {};  // its interrupt lines, IRQn numbering
  // Models that others read while they reset (the clock tree) reset first.
  bool resets_first = false;
};

// Clock gates and reset lines of the APB peripherals: the enable bit in
// RCC_APBxENR, the reset bit at the same position in RCC_APBxRSTR.
constexpr ClockGate apb1_clock(uint32_t enable_bit) {
  return {offsetof(RCC_TypeDef, APB1ENR), enable_bit, offsetof(RCC_TypeDef, APB1RSTR)};
}
constexpr ClockGate apb2_clock(uint32_t enable_bit) {
  return {offsetof(RCC_TypeDef, APB2ENR), enable_bit, offsetof(RCC_TypeDef, APB2RSTR)};
}

// A register of a model's block and the bits of it that the model handles:
// a write that sets any other bit stops the run, naming the register and the
// bits, as an access to an address no model serves does. Bits whose effect
// the model leaves out but which may be stored as written are declared with
// the handled ones, each with its reason beside it. `count` registers of the
// kind follow each other `stride` bytes apart, the first numbered `first`
// (ISER[0], CCR[1] as the reference manual numbers DMA channels).
struct RegisterBits {
  const char* name;
  uint32_t offset;
  uint32_t handled;
  uint16_t count = 1;
  uint16_t stride = 4;
  uint16_t first = 0;
};
// Every bit: a flag register cleared by writing 0, where writing 1 leaves
// every bit alone, or a register whose written value the model ignores.
constexpr uint32_t ALL_BITS = ~0u;

// A register block behind its spec.
class Model : public Peripheral {
 public:
  explicit Model(ModelSpec spec) : spec_(std::move(spec)), regs_(vm_address_space(spec_.base)) {}
  const ModelSpec& spec() const { return spec_; }
  const char* name() const { return spec_.name; }
  // Called once every model exists: a model that listens to others (EXTI to
  // the GPIO pins) connects to them here.
  virtual void wire(Board& board) { (void)board; }
  // The registers the model serves; a write to any other word of the block
  // must be 0. Asked once, when the board is made.
  virtual std::vector<RegisterBits> registers() const = 0;

 protected:
  uintptr_t base() const { return spec_.base; }
  // The model's `index`th declared interrupt line; stops the run if it has none.
  int irq(size_t index = 0) const;
  template <class T>
  T* regs() const {
    return reinterpret_cast<T*>(regs_);
  }

 private:
  ModelSpec spec_;
  uint8_t* regs_;  // the block's storage, found once: models reach it at every access
};

using ModelFactory = std::function<Model*(const ModelSpec&)>;
// Called by Registered; a registration after the board has been made stops the run.
void register_model(ModelSpec spec, ModelFactory make);

// A static object of this type in a model's source file registers the model;
// `args` go with the ModelSpec to the model's constructor.
template <class M>
struct Registered {
  template <class... Args>
  explicit Registered(ModelSpec spec, Args... args) {
    register_model(std::move(spec), [=](const ModelSpec& s) -> Model* { return new M(s, args...); });
  }
};

}  // namespace vm
