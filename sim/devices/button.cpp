// Weather button model.
#include "devices/button.h"

#include <algorithm>
#include <utility>

#include "board_pins.h"
#include "vm/board.h"

namespace sim {
namespace {

constexpr const board_pin_t& BUTTON = board_pin(BOARD_WX_BUTTON);

void drive_button(bool pressed) {
  vm::board().gpio(BUTTON.port).drive(BUTTON.pin, pressed == (BUTTON.active == BOARD_ACTIVE_HIGH));
}

// Pin edges in time order; one Clocked event at a time, so each edge
// schedules the next.
class Button : public vm::Clocked {
 public:
  explicit Button(std::vector<std::pair<vm::cycles_t, bool>> edges) : edges_(std::move(edges)) { next(); }
  void on_due(vm::cycles_t) override {
    drive_button(edges_[next_].second);
    ++next_;
    next();
  }

 private:
  void next() { schedule(next_ < edges_.size() ? edges_[next_].first : vm::NEVER); }
  std::vector<std::pair<vm::cycles_t, bool>> edges_;
  size_t next_ = 0;
};

}  // namespace

void button_boot(const std::vector<double>& press_at_seconds) {
  const vm::cycles_t now = vm::now();
  std::vector<std::pair<vm::cycles_t, bool>> edges;
  for (const double s : press_at_seconds) {
    const auto down = static_cast<vm::cycles_t>(s * vm::CORE_HZ);
    const auto up = static_cast<vm::cycles_t>((s + BUTTON_PRESS_SECONDS) * vm::CORE_HZ);
    if (up > now) {
      edges.emplace_back(std::max(down, now), true);
      edges.emplace_back(up, false);
    }
  }
  std::sort(edges.begin(), edges.end());
  drive_button(false);
  static Button* button = nullptr;  // one per boot process, lives until it ends
  delete button;
  button = new Button(std::move(edges));
}

}  // namespace sim
