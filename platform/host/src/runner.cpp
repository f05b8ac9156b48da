// Firmware runners of the virtual board.
#include "vm/runner.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

volatile sig_atomic_t g_stop_signal = 0;
volatile pid_t g_boot_child = 0;  // the boot running, in the parent of a multi-boot run
int g_boot_failure = 0;

void note_stop_signal(int sig) {
  g_stop_signal = sig;
  if (g_boot_child > 0) {
    ::kill(g_boot_child, sig);  // a signal sent to the parent alone ends its boot too
  }
}

// Ends a boot at the next step of virtual time after a stop signal, as the
// end of the run would.
class StopWatch : public Clocked {
 public:
  explicit StopWatch(StopHandler end) : end_(end) { schedule(now()); }
  void on_due(cycles_t at) override {
    if (g_stop_signal != 0) {
      set_stop(at, end_);
      return;
    }
    schedule(at + POLL);
  }

 private:
  static constexpr cycles_t POLL = ms(10);
  StopHandler end_;
};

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

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() { return g_stop_signal; }

int boot_failure() { return g_boot_failure; }

unsigned run_boots(cycles_t until, const BootHooks& hooks, Persistent& result) {
  catch_stop_signals();
  void* shared = mmap(nullptr, sizeof(Persistent), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::perror("vm: mmap");
    std::exit(1);
  }
  auto* state = static_cast<Persistent*>(shared);
  *state = result;
  set_persistent(state);
  unsigned boots = 0;
  while (g_stop_signal == 0) {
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
      const StopHandler end = [] {
        if (child_hooks->on_end) {
          child_hooks->on_end(false);
        }
        persistent().now = now();
        std::fflush(nullptr);
        _exit(0);
      };
      static StopWatch stop_watch(end);
      ResetTrap trap;
      push_reset_trap(trap);
      if (setjmp(trap.where) == 0) {
        set_stop(until, end);
        start_firmware();
      }
      if (hooks.on_end) {
        hooks.on_end(true);
      }
      std::fflush(nullptr);
      _exit(EXIT_RESET);
    }
    ++boots;
    g_boot_child = child;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    g_boot_child = 0;
    if (!WIFEXITED(status)) {
      std::fprintf(stderr, "vm: boot %u died (signal %d)\n", boots, WTERMSIG(status));
      g_boot_failure = 1;
      break;
    }
    if (WEXITSTATUS(status) != EXIT_RESET) {
      g_boot_failure = WEXITSTATUS(status);
      break;
    }
    if (state->now >= until) {
      break;
    }
  }
  result = *state;
  set_persistent(&result);
  munmap(shared, sizeof(Persistent));
  return boots;
}

}  // namespace vm
