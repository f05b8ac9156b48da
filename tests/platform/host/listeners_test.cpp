// Listeners on the board stay exactly as long as their Subscription: a
// device model that goes takes its listeners with it, even mid-delivery.
#include "vm/listeners.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "stm32f100.h"
#include "vm/board.h"

namespace {

TEST(Listeners, DeliverUntilTheSubscriptionGoes) {
  vm::Listeners<int> event;
  std::vector<int> heard;
  {
    const vm::Subscription s = event.add([&](int v) { heard.push_back(v); });
    event.notify(1);
  }
  event.notify(2);
  EXPECT_EQ(heard, std::vector<int>{1});
  EXPECT_EQ(event.size(), 0u);
}

TEST(Listeners, MovedSubscriptionKeepsTheListenerAndResetEndsIt) {
  vm::Listeners<int> event;
  int calls = 0;
  vm::Subscription kept;
  {
    vm::Subscription first = event.add([&](int) { ++calls; });
    kept = std::move(first);
  }
  event.notify(0);
  kept.reset();
  event.notify(0);
  EXPECT_EQ(calls, 1);
}

// A listener that removes itself and the one after it while the event is
// delivered: neither runs again, and the one removed ahead of its turn does
// not run for this event either.
TEST(Listeners, RemovalDuringDeliveryIsSafe) {
  vm::Listeners<> event;
  std::vector<const char*> order;
  vm::Subscription first, second, third;
  first = event.add([&] {
    order.push_back("first");
    first.reset();
    second.reset();
  });
  second = event.add([&] { order.push_back("second"); });
  third = event.add([&] {
    order.push_back("third");
    third = event.add([&] { order.push_back("added"); });  // hears the next event only
  });
  event.notify();
  event.notify();
  EXPECT_EQ(order, (std::vector<const char*>{"first", "third", "added"}));
}

TEST(Listeners, SubscriptionOutlivingItsSourceIsHarmless) {
  vm::Subscription s;
  {
    auto event = std::make_unique<vm::Listeners<int>>();
    s = event->add([](int) {});
  }
  s.reset();
  SUCCEED();
}

// The same on a pin of the board: a watcher that has gone hears nothing.
TEST(Listeners, PinWatcherThatHasGoneHearsNothing) {
  vm::power_on();
  RCC->APB2ENR = RCC_APB2ENR_IOPCEN;
  int changes = 0;
  auto watcher = std::make_unique<vm::Subscription>(
      vm::board().gpio('C').on_change([&](int pin, bool, vm::cycles_t) { changes += pin == 9; }));
  vm::board().gpio('C').drive(9, true);
  watcher.reset();
  vm::board().gpio('C').drive(9, false);
  EXPECT_EQ(changes, 1);
}

}  // namespace
