/*
 * Prints what the station does to standard output, each line stamped with the simulated time in
 * seconds. Pin changes are pushed: a callback for each watched pin prints at the moment of the
 * change. Host link losses are polled: a timed watcher compares the firmware's counters with the
 * values it last saw. The summary reads those counters afresh, with the VM's and the digipeater's,
 * so it needs neither of the other two to have run.
 */
#include "tools/station_log.h"

#include <cstdio>

#include "aprs/digi.h"
#include "board_pins.h"
#include "main.h"
#include "vm/board.h"
#include "vm/iwdg.h"
#include "vm/systick.h"
#include "vm/timer.h"

namespace sim {

namespace {

struct WatchedPin {
  board_function_t function;
  const char* what;
};

constexpr WatchedPin WATCHED[] = {
    {BOARD_LED_UPPER, "LED upper (carrier)"}, {BOARD_LED_BOTTOM, "LED bottom"},
    {BOARD_PTT, "PTT"},                       {BOARD_OPEN_COLLECTOR, "open collector"},
    {BOARD_WATCHDOG_TOGGLE, "external watchdog"}, {BOARD_RS485_TE, "RS-485 transmit enable"},
};

}  // namespace

std::vector<vm::Subscription> station_log_pins() {
  std::vector<vm::Subscription> subscriptions;
  for (const WatchedPin& w : WATCHED) {
    const board_pin_t p = board_pins[w.function];
    // Both captures are copies, since p is gone once this pass of the loop ends.
    subscriptions.push_back(vm::board().gpio(p.port).on_change([p, w](int pin, bool level, vm::cycles_t at) {
      // The callback is registered on the whole port, so changes of its other pins must be
      // filtered out here.
      if (pin == p.pin) {
        std::printf("%10.3f s  P%c%d %s %s\n", vm::to_seconds(at), p.port, p.pin, w.what, level ? "high" : "low");
      }
    }));
  }
  return subscriptions;
}

void station_log_host_link() {
  struct Count {
    // A reference to the firmware's live counter, not a copy, so that each look sees its present
    // value.
    const volatile uint16_t& count;
    const char* what;
    uint16_t seen;
  };
  class Watch : public vm::Clocked {
   public:
    Watch() { schedule(vm::now()); }
    void on_due(vm::cycles_t at) override {
      for (Count& c : counts_) {
        // Read once, so that the value compared, printed and remembered is the same.
        const uint16_t now = c.count;
        // Several losses between two looks give one line: a count going from 2 to 5 prints only "5
        // so far".
        if (now != c.seen) {
          std::printf("%10.3f s  host link: %s (%u so far in this boot)\n", vm::to_seconds(at), c.what, unsigned{now});
          c.seen = now;
        }
      }
      // Each look books the next; without this the polling would end after the first.
      schedule(at + vm::ms(100));
    }

   private:
    Count counts_[4] = {
        {kiss_host_no_room, "a host frame refused for want of room", 0},
        {kiss_host_overrun, "a host frame dropped after a receive overrun", 0},
        {kiss_host_bad_escape, "a host frame dropped for a broken escape", 0},
        {kiss_heard_too_long, "a heard frame too long for the host", 0},
    };
  };
  // Being static, it outlives this call, and a second call in the same process adds no second
  // watcher.
  static Watch watch;  // lasts as long as the boot's process
}

void station_log_summary() {
  std::printf("%10.3f s  ticks %llu, watchdog reloads %llu, audio samples %llu\n", vm::to_seconds(vm::now()),
              static_cast<unsigned long long>(vm::systick().wraps()),
              static_cast<unsigned long long>(vm::iwdg().reloads()),
              static_cast<unsigned long long>(vm::tim7().updates()));
  // What became of the frames that asked the digipeater for WIDE1-1, when it is on.
  if (digi_mode != DIGI_OFF) {
    std::printf("%10.3f s  digipeater: repeated %u; not repeated: duplicates %u, own frames %u, path rule %u, "
                "held %u\n",
                vm::to_seconds(vm::now()), unsigned{digi_since_boot}, unsigned{digi_dropped_duplicate},
                unsigned{digi_dropped_own}, unsigned{digi_dropped_path}, unsigned{digi_dropped_held});
  }
  // The station's own count of the frames its host link lost, when it lost any.
  if (kiss_host_no_room != 0 || kiss_host_overrun != 0 || kiss_host_bad_escape != 0 || kiss_heard_too_long != 0) {
    // One nonzero count is enough to print all four, zeros included.
    std::printf("%10.3f s  host link: host frames refused for want of room %u, dropped after an overrun %u, "
                "dropped for a broken escape %u; heard frames too long for the host %u\n",
                vm::to_seconds(vm::now()), unsigned{kiss_host_no_room}, unsigned{kiss_host_overrun},
                unsigned{kiss_host_bad_escape}, unsigned{kiss_heard_too_long});
  }
}

}  // namespace sim
