// Firmware runners of the virtual board.
#include "vm/runner.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "stm32f100.h"

namespace vm {
namespace {

// Never destroyed: the parked firmware thread still waits on them at exit.
std::mutex& g_turn_mutex = *new std::mutex;
std::condition_variable& g_turn_changed = *new std::condition_variable;

// Exit code by which a child tells run_boots() that the firmware was reset and may need another
// boot.
constexpr int EXIT_RESET = 3;

// Start-up code of the virtual chip: the clock, then main.
[[noreturn]] void start_firmware() {
  SystemInit();
  firmware_main(0, nullptr);
  std::fprintf(stderr, "vm: main returned\n");
  std::abort();
}

}  // namespace

Station& Station::get() {
  static Station* station = new Station();  // its thread may outlive static destruction
  return *station;
}

// Passes the turn to the other thread and blocks until it is passed back, so the test and the
// firmware take turns on the board's state, which has no lock of its own.
void Station::hand_to(bool firmware) {
  std::unique_lock<std::mutex> lock(g_turn_mutex);
  firmware_turn_ = firmware;
  g_turn_changed.notify_all();
  g_turn_changed.wait(lock, [&] { return firmware_turn_ != firmware; });
}

void Station::stop_here() {
  Station& s = get();
  s.hand_to(false);  // back to the test until the next step
  // target_ is read after the wait, when run_until() has stored the new one. The stop was used up
  // when it fired, so without this line the firmware would run on past the step.
  set_stop(s.target_, &Station::stop_here);
}

void Station::thread_main() {
  Station& s = get();
  {
    std::unique_lock<std::mutex> lock(g_turn_mutex);
    g_turn_changed.wait(lock, [&] { return s.firmware_turn_; });
  }
  ResetTrap trap;
  push_reset_trap(trap);
  // vm::reset() jumps back here with 1, which skips the firmware and goes on to the parking below.
  if (setjmp(trap.where) == 0) {
    set_stop(s.target_, &Station::stop_here);
    start_firmware();
  }
  pop_reset_trap();
  s.reset_ = true;
  std::unique_lock<std::mutex> lock(g_turn_mutex);
  s.firmware_turn_ = false;
  g_turn_changed.notify_all();
  g_turn_changed.wait(lock, [] { return false; });  // a reset chip stays down in this process
}

void Station::run_until(cycles_t when) {
  if (reset_) {
    return;
  }
  target_ = when;
  if (!started_) {
    started_ = true;
    power_on();
    std::thread(&Station::thread_main).detach();
  }
  set_stop(target_, &Station::stop_here);
  hand_to(true);
}

// Each boot runs in a forked child, so the firmware's globals start fresh, while the shared
// mapping carries Persistent from one boot to the next.
unsigned run_boots(cycles_t until, const BootHooks& hooks, Persistent& result) {
  void* shared = mmap(nullptr, sizeof(Persistent), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::perror("vm: mmap");
    std::exit(1);
  }
  auto* state = static_cast<Persistent*>(shared);
  *state = result;
  set_persistent(state);
  unsigned boots = 0;
  for (;;) {
    // Empties the buffers first, or the child would inherit pending output and print it a second
    // time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
      std::perror("vm: fork");
      std::exit(1);
    }
    if (child == 0) {
      power_on();
      if (hooks.on_boot) {
        hooks.on_boot();
      }
      static BootHooks const* child_hooks;
      child_hooks = &hooks;
      ResetTrap trap;
      push_reset_trap(trap);
      if (setjmp(trap.where) == 0) {
        set_stop(until, [] {
          if (child_hooks->on_end) {
            child_hooks->on_end(false);
          }
          // vm::reset() stores the time itself; a run that ends at the stop has to do it here.
          persistent().now = now();
          std::fflush(nullptr);
          _exit(0);
        });
        start_firmware();
      }
      if (hooks.on_end) {
        hooks.on_end(true);
      }
      std::fflush(nullptr);
      _exit(EXIT_RESET);
    }
    ++boots;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) {
      std::fprintf(stderr, "vm: boot %u died (signal %d)\n", boots, WTERMSIG(status));
      std::exit(1);
    }
    // Another boot follows only a reset that came before `until`.
    if (WEXITSTATUS(status) != EXIT_RESET || state->now >= until) {
      break;
    }
  }
  result = *state;
  set_persistent(&result);
  munmap(shared, sizeof(Persistent));
  return boots;
}

}  // namespace vm
