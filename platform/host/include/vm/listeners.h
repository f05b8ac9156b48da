// Listeners of the virtual board and its devices: pin changes, bytes on a
// line, audio samples, frames. Adding a listener gives a Subscription; the
// listener stays until the Subscription is reset or destroyed, so a device
// model that keeps its subscriptions as members detaches when it goes, and a
// source that goes first leaves its subscriptions harmless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <utility>

namespace vm {

namespace detail {
class ListenerTable {
 public:
  virtual ~ListenerTable() = default;
  virtual void remove(uint64_t id) = 0;
};
}  // namespace detail

// Removes its listener when reset or destroyed; move-only.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::ListenerTable> table, uint64_t id) : table_(std::move(table)), id_(id) {}
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  Subscription(Subscription&& other) noexcept : table_(std::move(other.table_)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      table_ = std::move(other.table_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~Subscription() { reset(); }
  void reset() {
    if (const auto table = table_.lock()) {
      table->remove(id_);
    }
    table_.reset();
    id_ = 0;
  }

 private:
  std::weak_ptr<detail::ListenerTable> table_;
  uint64_t id_ = 0;
};

// The listeners of one event. A listener may remove itself or others while
// the event is being delivered; one added meanwhile hears the next event.
template <class... Args>
class Listeners {
 public:
  using Listener = std::function<void(Args...)>;

  Subscription add(Listener listener) {
    const uint64_t id = table_->next_id++;
    table_->entries.push_back(Entry{id, std::move(listener), false});
    return Subscription(table_, id);
  }

  void notify(Args... args) {
    Table& t = *table_;
    ++t.depth;
    size_t n = t.entries.size();
    for (auto it = t.entries.begin(); n != 0; ++it, --n) {
      if (!it->removed) {
        it->listener(args...);
      }
    }
    if (--t.depth == 0 && t.marked) {
      t.entries.remove_if([](const Entry& e) { return e.removed; });
      t.marked = false;
    }
  }

  size_t size() const {
    size_t n = 0;
    for (const Entry& e : table_->entries) {
      n += e.removed ? 0 : 1;
    }
    return n;
  }

 private:
  struct Entry {
    uint64_t id;
    Listener listener;
    bool removed;
  };
  struct Table : detail::ListenerTable {
    std::list<Entry> entries;
    uint64_t next_id = 1;
    int depth = 0;  // deliveries in progress: entries are only marked then
    bool marked = false;  // some entry is marked removed
    void remove(uint64_t id) override {
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->id == id) {
          if (depth == 0) {
            entries.erase(it);
          } else {
            it->removed = true;
            marked = true;
          }
          return;
        }
      }
    }
  };
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace vm
