// Inside the virtual board: placing a block on the bus. Only the board does
// it, for the registered models and the ranges that read as zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/vm.h"

namespace vm {

// What a model handles of each word of its block (vm/model.h,
// RegisterBits): every write is checked against it.
struct WriteCheck {
  const char* block;
  std::vector<uint32_t> handled;   // bits, per word
  std::vector<std::string> names;  // the register at each word; empty: none
};

// Places `p` behind [base, base + size), in whole 16-byte granules; the run
// stops if any of it is already served or lies outside the peripheral space.
// Writes are checked against `check`, if given.
void map(uintptr_t base, uint32_t size, Peripheral& p, ClockGate gate = {}, const WriteCheck* check = nullptr);

}  // namespace vm
