// Reset entry of the chip: the two head vectors, memory initialisation, the
// clock, then main. Nothing here may rely on .data or .bss before they are set.
#include <cstdint>

#include "stm32f100.h"
#include "vectors.h"

// Section boundaries from the linker script; only their addresses matter.
extern "C" {
extern uint32_t _estack[];
extern const uint32_t _sidata[];
extern uint32_t _sdata[];
extern uint32_t _edata[];
extern uint32_t _sbss[];
extern uint32_t _ebss[];
extern const isr_t __init_array_start[];
extern const isr_t __init_array_end[];
[[noreturn]] void Reset_Handler();
}

int main(int argc, char** argv);

namespace {

// Vectors 0 and 1 as the core reads them out of reset; the linker puts the
// handler table straight behind them.
struct startup_vector_head_t {
  const void* initial_sp;
  isr_t reset;
};

}  // namespace

extern "C" __attribute__((section(".isr_vector.head"), used))
const startup_vector_head_t startup_vector_head = {_estack, Reset_Handler};

extern "C" void Reset_Handler() {
  const uint32_t* load = _sidata;
  for (uint32_t* word = _sdata; word < _edata; ++word) {
    *word = *load++;
  }
  for (uint32_t* word = _sbss; word < _ebss; ++word) {
    *word = 0;
  }
  // The firmware keeps its statics constant-initialised, so this table is
  // normally empty; the memory report names any entry that appears.
  for (const isr_t* ctor = __init_array_start; ctor < __init_array_end; ++ctor) {
    (*ctor)();
  }
  SystemInit();
  main(0, nullptr);
  // The loop leaves only through a reboot request; should main ever return
  // without one, start again rather than run off into flash.
  NVIC_SystemReset();
}
