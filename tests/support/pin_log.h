// Records the level changes of chosen pins with their virtual time.
#pragma once

#include <memory>
#include <vector>

#include "vm/board.h"

struct PinEvent {
  char port;
  int pin;
  bool level;
  vm::cycles_t at;
};

class PinLog {
 public:
  void watch(char port, int pin) {
    auto events = events_;
    vm::board().gpio(port).on_change([events, port, pin](int p, bool level, vm::cycles_t at) {
      if (p == pin) {
        events->push_back(PinEvent{port, pin, level, at});
      }
    });
  }
  const std::vector<PinEvent>& events() const { return *events_; }

 private:
  std::shared_ptr<std::vector<PinEvent>> events_ = std::make_shared<std::vector<PinEvent>>();
};
