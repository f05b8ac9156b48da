/*
 * Prints the board's activity in virtual time. Pin lines come from callbacks that run as levels
 * change, while the summary reads the peripherals' counters when it is called.
 */
#include "station_log.h"

#include <cstdio>

#include "vm/board.h"
#include "vm/iwdg.h"
#include "vm/systick.h"
#include "vm/timer.h"

namespace sim {

namespace {

struct WatchedPin {
  char port;
  int pin;
  const char* what;
};

constexpr WatchedPin WATCHED[] = {
    {'C', 8, "LED upper (carrier)"}, {'C', 9, "LED bottom"},        {'C', 3, "PTT"},
    {'A', 11, "open collector"},     {'A', 12, "external watchdog"}, {'A', 8, "RS-485 transmit enable"},
};

}  // namespace

std::vector<vm::Subscription> station_log_pins() {
  std::vector<vm::Subscription> subscriptions;
  for (const WatchedPin& w : WATCHED) {
    // The table entry is captured by value, so the callback does not depend on the loop variable.
    subscriptions.push_back(vm::board().gpio(w.port).on_change([w](int pin, bool level, vm::cycles_t at) {
      // The callback is registered for a whole port: ports A and C each have three watched pins,
      // and this test keeps each callback to its own.
      if (pin == w.pin) {
        std::printf("%10.3f s  P%c%d %s %s\n", vm::to_seconds(at), w.port, w.pin, w.what, level ? "high" : "low");
      }
    }));
  }
  return subscriptions;
}

void station_log_summary() {
  std::printf("%10.3f s  ticks %llu, watchdog reloads %llu, audio samples %llu\n", vm::to_seconds(vm::now()),
              static_cast<unsigned long long>(vm::systick().wraps()),
              static_cast<unsigned long long>(vm::iwdg().reloads()),
              static_cast<unsigned long long>(vm::tim7().updates()));
}

}  // namespace sim
