// The virtual board: the registered chip models (see vm/model.h), mapped at
// their bus addresses, and the ways device models and tests reach them: by
// name here, or by the typed accessor a model's own header offers
// (vm::tim7(), vm::usart1(), ...).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vm/gpio.h"
#include "vm/model.h"

namespace vm {

class Board {
 public:
  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  // Every model to its reset state.
  void reset();
  // The model registered as `name`; null if there is none.
  Model* find(const char* name) const;
  // The model registered as `name`, as an M; stops the run if there is none
  // or it is of another kind.
  template <class M>
  M& get(const char* name) const {
    M* m = dynamic_cast<M*>(find(name));
    if (m == nullptr) {
      std::fprintf(stderr, "vm: the board has no model %s of the kind asked for\n", name);
      std::abort();
    }
    return *m;
  }
  // GPIO port 'A'..'D'; the run stops for a port the chip does not have.
  GpioModel& gpio(char port) const;
  const std::vector<Model*>& models() const { return models_; }

 private:
  std::vector<Model*> models_;  // bus address order
};

Board& board();

}  // namespace vm
