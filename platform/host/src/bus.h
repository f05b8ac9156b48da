// Inside the virtual board: placing a block on the bus. Only the board does
// it, for the registered models and the ranges that read as zero.
#pragma once

#include <cstdint>

#include "vm/vm.h"

namespace vm {

// Places `p` behind [base, base + size), in whole 16-byte granules; the run
// stops if any of it is already served or lies outside the peripheral space.
void map(uintptr_t base, uint32_t size, Peripheral& p, ClockGate gate = {});

}  // namespace vm
