// Running the firmware on the virtual board.
#pragma once

#include <functional>

#include "vm/vm.h"

// The firmware's entry: its `main`, renamed in the host build so that test
// programs and the simulator can have their own.
int firmware_main(int argc, char** argv);

namespace vm {

// One boot of the firmware in this process, run in steps of virtual time on a
// thread of its own; the caller's thread waits while the firmware runs, so a
// test can look at the whole board between steps. A reset ends the run: RAM
// cannot be made fresh inside one process (see run_boots for that).
class Station {
 public:
  static Station& get();
  void run_until(cycles_t when);
  void run_for(cycles_t duration) { run_until(now() + duration); }
  bool reset_happened() const { return reset_; }
  ResetCause reset_cause() const { return persistent().last_reset; }
  cycles_t reset_at() const { return persistent().now; }

 private:
  Station() = default;
  static void thread_main();
  static void stop_here();
  void hand_to(bool firmware);
  bool started_ = false;
  bool reset_ = false;
  bool firmware_turn_ = false;
  cycles_t target_ = 0;
};

// Boots the firmware again and again, each boot in a fresh child process with
// fresh RAM, the backup domain and virtual time carried over, until virtual
// time reaches `until`. The hooks run in the child.
struct BootHooks {
  std::function<void()> on_boot;             // after power-on, before the firmware starts
  std::function<void(bool reset)> on_end;    // when the boot ends by reset or at `until`
};
// Returns the number of boots; `state` seeds the backup domain and clock and
// holds what the last boot left. SIGINT and SIGTERM end the run early and
// cleanly: the boot running ends as at `until` (on_end(false) runs), no boot
// follows, and stop_signal() tells the signal. A boot that fails (exits
// with another status, or dies) ends the run: boot_failure() tells it.
unsigned run_boots(cycles_t until, const BootHooks& hooks, Persistent& state);

// From now on SIGINT and SIGTERM only note themselves for stop_signal()
// (run_boots does this itself; a run without it polls stop_signal()).
void catch_stop_signals();
// The signal that asked the run to stop; 0 while none has.
int stop_signal();
// The exit status of the boot that failed, 0 if none did.
int boot_failure();

}  // namespace vm
