// Records the level changes of chosen pins with their virtual time.
#pragma once

#include <vector>

#include "vm/board.h"

// Change callbacks on the chosen pins append to one shared list, so the events of different pins
// stand in the order they were reported.
struct PinEvent {
  char port;
  int pin;
  bool level;
  vm::cycles_t at;
};

class PinLog {
 public:
  PinLog() = default;
  // The callbacks capture this, so the log must keep its address while subscribed.
  PinLog(const PinLog&) = delete;
  PinLog& operator=(const PinLog&) = delete;
  void watch(char port, int pin) {
    watching_.push_back(vm::board().gpio(port).on_change([this, port, pin](int p, bool level, vm::cycles_t at) {
      if (p == pin) {
        events_.push_back(PinEvent{port, pin, level, at});
      }
    }));
  }
  const std::vector<PinEvent>& events() const { return events_; }

 private:
  std::vector<PinEvent> events_;
  std::vector<vm::Subscription> watching_;
};
