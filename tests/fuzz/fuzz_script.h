// What every harness shares: the fuzz bytes read as a script,
// one field at a time (zeros once they run out); the board brought up fresh
// for each input; a virtual-time deadline whose miss is a finding; and the
// check that reports a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "it_handlers.h"
#include "main.h"
#include "station_interface.h"
#include "vm/board.h"
#include "vm/vm.h"

class FuzzScript {
 public:
  FuzzScript(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
  bool empty() const { return at_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - at_); }
  uint8_t byte() { return empty() ? 0 : *at_++; }
  uint16_t u16() {
    const uint8_t lo = byte();
    return static_cast<uint16_t>(lo | byte() << 8);
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// A property the firmware broke: named on stderr, then the run ends as a
// crash, which libFuzzer records and the replay reports.
inline void fuzz_require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }
}

// The chip as after a reset: the board's models at power-on, the clocks,
// the 10 ms tick and the interrupt priorities as the start-up sets them.
// RAM is not cleared between inputs, so the tick's count and its two-second
// countdown start from their reset values here: without the main loop,
// which reloads that countdown, weeks of virtual time in one process would
// lower it past the bottom of its type. Every other module is brought back
// by its own init function in the harness.
inline void fuzz_board_bring_up() {
  vm::set_stop(vm::NEVER, nullptr);
  vm::power_on();
  master_time = 0;
  main_two_second_pool_timer = 2000;
  SystemInit();
  main_clocks_enable();
  main_time_base_start();
  it_handlers_set_priorities();
}

// Both serial ports set up as the start-up does. srl_init leaves a context
// that is already set up alone, so both contexts start cleared, as RAM does
// after a reset.
inline void fuzz_serial_ports_init() {
  main_kiss_srl_ctx = srl_context_t{};
  main_wx_srl_ctx = srl_context_t{};
  main_serial_ports_init();
}

// The firmware must have finished by `at`: still running then is a hang.
inline void fuzz_deadline(vm::cycles_t at) {
  vm::set_stop(at, [] {
    std::fprintf(stderr, "fuzz: still running at the deadline (%.6f s virtual)\n", vm::to_seconds(vm::now()));
    std::abort();
  });
}
