#include "station_log.h"

#include <cstdio>

#include "vm/board.h"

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

void station_log_pins() {
  for (const WatchedPin& w : WATCHED) {
    vm::board().gpio(w.port).on_change([w](int pin, bool level, vm::cycles_t at) {
      if (pin == w.pin) {
        std::printf("%10.3f s  P%c%d %s %s\n", vm::to_seconds(at), w.port, w.pin, w.what, level ? "high" : "low");
      }
    });
  }
}

void station_log_summary() {
  const vm::Board& b = vm::board();
  std::printf("%10.3f s  ticks %llu, watchdog reloads %llu, audio samples %llu\n", vm::to_seconds(vm::now()),
              static_cast<unsigned long long>(b.systick.wraps()), static_cast<unsigned long long>(b.iwdg.reloads()),
              static_cast<unsigned long long>(b.tim7.updates()));
}
