// Virtual core, time: the clock in cycles, the models' events, the waits of
// the firmware and the stop of a run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core.h"
#include "vm/vm.h"

namespace vm {

namespace core {
cycles_t g_now = 0;
cycles_t g_horizon = NEVER;
}  // namespace core

using core::advance_to;
using core::g_horizon;
using core::g_now;

namespace {

cycles_t g_next_due = NEVER;
cycles_t g_stop_at = NEVER;
StopHandler g_stop_handler = nullptr;

void set_next_due(cycles_t at) {
  g_next_due = at;
  g_horizon = std::min(at, g_stop_at);
}

// The models that keep events, in registration order, and those of them with
// an event scheduled, one bit per place in the list: the scans at each event
// visit only those.
struct ClockedList {
  std::vector<Clocked*> models;
  std::vector<uint64_t> armed;

  void set_armed(size_t slot, bool on) {
    uint64_t& word = armed[slot / 64];
    const uint64_t bit = uint64_t{1} << (slot % 64);
    word = on ? word | bit : word & ~bit;
  }
};

// Made at the first model and never destroyed, without the guard of a
// function's static: it is reached at every event.
ClockedList* g_clocked_list = nullptr;
ClockedList& clocked_list() {
  if (g_clocked_list == nullptr) {
    g_clocked_list = new ClockedList;
  }
  return *g_clocked_list;
}

// The earliest event of all and, when known, the model it belongs to and the
// earliest of the other models' events: while that model alone is due, its
// event fires without a scan of the others (most events are the sampling
// timer's, far from any other).
size_t g_next_slot = 0;
cycles_t g_others_due = NEVER;
bool g_next_known = false;

void recompute_next_due() {
  const ClockedList& list = clocked_list();
  cycles_t next = NEVER;
  cycles_t others = NEVER;
  size_t slot = 0;
  for (size_t w = 0; w < list.armed.size(); ++w) {
    for (uint64_t bits = list.armed[w]; bits != 0; bits &= bits - 1) {
      const size_t s = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
      const cycles_t due = list.models[s]->due();
      if (due < next) {
        others = next;
        next = due;
        slot = s;
      } else {
        others = std::min(others, due);
      }
    }
  }
  set_next_due(next);
  g_next_slot = slot;
  g_others_due = others;
  g_next_known = true;
}

// While events fire, the next one is found once at the end. An event that
// fires alone notes whether it scheduled any other model's.
bool g_firing = false;
size_t g_firing_slot = 0;
bool g_others_scheduled = false;

// Waits in a row that found no event at all; an event resets it.
unsigned g_waits_without_event = 0;
constexpr unsigned WAITS_WITHOUT_EVENT_LIMIT = 100000;

// The stall of the main loop a test asked for (stall_thread_mode).
cycles_t g_stall_at = NEVER;
cycles_t g_stall_for = 0;

}  // namespace

// --- Clocked ----------------------------------------------------------------
Clocked::Clocked() {
  ClockedList& list = clocked_list();
  slot_ = list.models.size();
  list.models.push_back(this);
  list.armed.resize(list.models.size() / 64 + 1);
}

void renumber_clocked() {
  ClockedList& list = clocked_list();
  list.armed.assign(list.models.size() / 64 + 1, 0);
  for (size_t i = 0; i < list.models.size(); ++i) {
    list.models[i]->slot_ = i;
    list.set_armed(i, list.models[i]->due_ != NEVER);
  }
}

Clocked::~Clocked() {
  auto& models = clocked_list().models;
  models.erase(std::remove(models.begin(), models.end(), this), models.end());
  renumber_clocked();
  recompute_next_due();
  g_others_scheduled = true;
}

void Clocked::schedule(cycles_t when) {
  const cycles_t old = due_;
  due_ = when;
  g_clocked_list->set_armed(slot_, when != NEVER);  // made by the first model
  if (g_firing) {
    g_others_scheduled = g_others_scheduled || slot_ != g_firing_slot;
    return;
  }
  g_next_known = false;
  if (when < g_next_due) {
    set_next_due(when);
  } else if (old == g_next_due) {
    recompute_next_due();
  }
}

// Fires the events due now in registration order, from place `first` on. A
// model further on that an event arms for now fires in this pass; one before
// it, in the next.
void fire_from(size_t first) {
  ClockedList& list = clocked_list();
  for (size_t w = first / 64; w < list.armed.size(); ++w) {
    for (unsigned from = w == first / 64 ? first % 64 : 0; from < 64;) {
      const uint64_t bits = list.armed[w] & (~uint64_t{0} << from);
      if (bits == 0) {
        break;
      }
      const unsigned b = static_cast<unsigned>(__builtin_ctzll(bits));
      from = b + 1;
      Clocked* c = list.models[w * 64 + b];
      if (c->due_ <= g_now) {
        const cycles_t at = c->due_;
        c->due_ = NEVER;
        list.set_armed(w * 64 + b, false);
        c->on_due(at);
      }
    }
  }
}

void fire_due() {
  g_waits_without_event = 0;
  g_firing = true;
  if (g_next_known && g_others_due > g_now) {
    // The earliest model alone is due.
    ClockedList& list = clocked_list();
    const size_t slot = g_next_slot;
    Clocked* c = list.models[slot];
    const cycles_t at = c->due_;
    c->due_ = NEVER;
    list.set_armed(slot, false);
    g_firing_slot = slot;
    g_others_scheduled = false;
    c->on_due(at);
    if (!g_others_scheduled) {
      // The others' events stand as they were.
      g_firing = false;
      const cycles_t own = c->due_;
      set_next_due(std::min(own, g_others_due));
      g_next_known = own < g_others_due;
      return;
    }
    fire_from(slot + 1);
  } else {
    fire_from(0);
  }
  g_firing = false;
  recompute_next_due();
}

// --- Time -------------------------------------------------------------------
cycles_t now() { return g_now; }

void set_stop(cycles_t at, StopHandler handler) {
  g_stop_at = at;
  g_horizon = std::min(g_next_due, at);
  g_stop_handler = handler;
}

void core::serve_until(cycles_t target) {
  for (;;) {
    const cycles_t next = g_horizon;
    if (next > target) {
      g_now = std::max(g_now, target);
      return;
    }
    g_now = std::max(g_now, next);
    if (g_stop_at <= g_now) {
      const StopHandler handler = g_stop_handler;
      g_stop_at = NEVER;
      g_horizon = g_next_due;
      if (handler != nullptr) {
        handler();  // may park this thread; a new stop is set when it resumes
      }
      continue;
    }
    fire_due();
    take_interrupts();
  }
}

void run_until(cycles_t when) {
  core::ensure_board();
  take_interrupts();
  advance_to(when);
  take_interrupts();
}

void wait() {
  core::ensure_board();
  take_interrupts();
  if (core::in_thread_mode() && g_now >= g_stall_at) {
    const cycles_t end = g_now + g_stall_for;
    g_stall_at = NEVER;
    advance_to(end);
  }
  const cycles_t next = g_horizon;
  if (next == NEVER) {
    // The flag waited for may have changed in the access that last read it;
    // give the loop a few more polls before calling it a wait for nothing.
    if (++g_waits_without_event > WAITS_WITHOUT_EVENT_LIMIT) {
      std::fprintf(stderr, "vm: the firmware waits at %.6f s and no event can ever end the wait\n",
                   to_seconds(g_now));
      std::abort();
    }
    advance_to(g_now + 1);
    take_interrupts();
    return;
  }
  advance_to(std::max(next, g_now + 1));
  take_interrupts();
}

void stall_thread_mode(cycles_t at, cycles_t duration) {
  g_stall_at = at;
  g_stall_for = duration;
}

}  // namespace vm

void vm_wait() { vm::wait(); }
