// Virtual microcontroller core: bus dispatch, event scheduler, NVIC
// arbitration, faults, reset and the stop of a run.
#include "vm/vm.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bus.h"
#include "reg_access.h"
#include "stm32f100_regs.h"
#include "vectors.h"
#include "vm/board.h"
#include "vm/memory_map.h"
#include "vm/nvic.h"
#include "vm/scb.h"

namespace vm {

// --- Bus ------------------------------------------------------------------
alignas(64) uint8_t apb_space[APB_SIZE];
alignas(64) uint8_t core_space[CORE_SIZE];

void no_address_space(uintptr_t address) {
  std::fprintf(stderr, "vm: no peripheral space at %s\n", describe_address(address).c_str());
  std::abort();
}

namespace {

constexpr unsigned GRANULE_BITS = 4;  // 16-byte granules: core blocks share pages

// A block's clock gate as the RCC words it reads at every access: clocked
// while a bit of `mask` is set in `*enable` and clear in `*held`. Always
// clocked: both point at constants that pass.
constexpr uint32_t NO_BITS = 0;
struct Mapping {
  Peripheral* model = nullptr;
  uintptr_t base = 0;
  const uint32_t* enable = &ALL_BITS;
  const uint32_t* held = &NO_BITS;
  uint32_t mask = ALL_BITS;
  const WriteCheck* check = nullptr;  // none: the block ignores writes
};
Mapping apb_map[APB_SIZE >> GRANULE_BITS];
Mapping core_map[CORE_SIZE >> GRANULE_BITS];

Mapping* mapping_of_bus(uintptr_t bus) {
  if (bus >= APB_START && bus < APB_START + APB_SIZE) {
    return &apb_map[(bus - APB_START) >> GRANULE_BITS];
  }
  if (bus >= CORE_START && bus < CORE_START + CORE_SIZE) {
    return &core_map[(bus - CORE_START) >> GRANULE_BITS];
  }
  return nullptr;
}

uintptr_t bus_of_host(const void* host) {
  const auto* p = static_cast<const uint8_t*>(host);
  if (p >= apb_space && p < apb_space + APB_SIZE) {
    return APB_START + static_cast<uintptr_t>(p - apb_space);
  }
  if (p >= core_space && p < core_space + CORE_SIZE) {
    return CORE_START + static_cast<uintptr_t>(p - core_space);
  }
  std::fprintf(stderr, "vm: register access outside the peripheral space (%p)\n", host);
  std::abort();
}

// Stops the run: a firmware bug or a missing model must not read as 0 in silence.
[[noreturn]] void unserved(uintptr_t bus, const char* access);

// The mapping that serves a register's storage, and its bus address.
struct Served {
  const Mapping* mapping;
  uintptr_t bus;
};
Served served(const void* host) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(host);
  uintptr_t offset = p - reinterpret_cast<uintptr_t>(apb_space);
  if (offset < APB_SIZE) {
    return {&apb_map[offset >> GRANULE_BITS], APB_START + offset};
  }
  offset = p - reinterpret_cast<uintptr_t>(core_space);
  if (offset < CORE_SIZE) {
    return {&core_map[offset >> GRANULE_BITS], CORE_START + offset};
  }
  return {nullptr, bus_of_host(host)};  // stops the run
}

void ensure_board() {
  static const bool ready = (board(), true);
  (void)ready;
}

// An access that finds no model: the first of the run makes the board,
// another stops the run. Kept out of line, so that the accesses that find
// their model keep few registers.
[[gnu::noinline, gnu::cold]] Served serving_unmapped(const void* host, const char* access) {
  ensure_board();
  const Served s = served(host);
  if (s.mapping->model == nullptr) {
    unserved(s.bus, access);
  }
  return s;
}

// served() for a register access of the firmware. The board is made at the
// first access that finds no model, so that it costs no check at the others.
Served serving(const void* host, const char* access) {
  const Served s = served(host);
  return s.mapping->model != nullptr ? s : serving_unmapped(host, access);
}

bool clocked(const Mapping& m) { return (*m.enable & m.mask) != 0 && (*m.held & m.mask) == 0; }

// Stops the run: a write that sets bits the model does not handle would
// otherwise be stored, or dropped, without a word.
[[noreturn, gnu::cold]] void unhandled_bits(const Mapping& m, uintptr_t bus, uint32_t value, uint32_t bits);

// Every write, before the model takes it.
inline void check_write(const Mapping& m, uintptr_t bus, uint32_t value) {
  if (m.check != nullptr && (value & ~m.check->handled[(bus - m.base) >> 2]) != 0) {
    unhandled_bits(m, bus, value, value & ~m.check->handled[(bus - m.base) >> 2]);
  }
}

// --- Time -------------------------------------------------------------------
cycles_t g_now = 0;
cycles_t g_next_due = NEVER;
cycles_t g_stop_at = NEVER;
// The earlier of the two: every register access compares its step of time
// with this one word.
cycles_t g_horizon = NEVER;

void set_next_due(cycles_t at) {
  g_next_due = at;
  g_horizon = std::min(at, g_stop_at);
}
StopHandler g_stop_handler = nullptr;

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

// --- Interrupts -------------------------------------------------------------
constexpr int EXC_COUNT = 16 + IRQ_COUNT;
constexpr int THREAD_PRIORITY = 256;

bool g_pending[EXC_COUNT];
bool g_line[EXC_COUNT];
int g_pending_count = 0;
// The same as bits, so that the scan for the best pending one at every
// register access visits only those pending.
constexpr int PENDING_WORDS = (EXC_COUNT + 63) / 64;
uint64_t g_pending_bits[PENDING_WORDS];
struct Active {
  int exception;
  int priority;
};
Active g_active[EXC_COUNT];
int g_active_depth = 0;
ExceptionStackFrame g_fault_frame{};
uint32_t g_basepri = 0;
uintptr_t g_pend_after_read_bus = 0;
int g_pend_after_read_irq = 0;

// RAM a bus master reaches: one window of the SRAM range per object named.
constexpr uint32_t RAM_WINDOW_BITS = 16;
std::vector<const volatile uint8_t*>& ram_windows() {
  static std::vector<const volatile uint8_t*> list;
  return list;
}

int exception_of(int irq) { return irq + 16; }

void pend(int e) {
  if (!g_pending[e]) {
    g_pending[e] = true;
    g_pending_bits[e / 64] |= uint64_t{1} << (e % 64);
    ++g_pending_count;
  }
}

void unpend(int e) {
  if (g_pending[e]) {
    g_pending[e] = false;
    g_pending_bits[e / 64] &= ~(uint64_t{1} << (e % 64));
    --g_pending_count;
  }
}

// Full 8-bit priority of an exception; fixed ones are negative.
int priority_of(int e) {
  if (e == exception_of(HardFault_IRQn)) {
    return -1;
  }
  if (e == exception_of(NonMaskableInt_IRQn)) {
    return -2;
  }
  if (e < 16) {
    const uint32_t word = scb().shpr((e - 4) / 4);
    return static_cast<int>((word >> (((e - 4) % 4) * 8)) & 0xFF);
  }
  return nvic().priority(e - 16);
}

// Pre-emption part of a priority under the configured grouping.
int group_priority(int prio) {
  if (prio < 0) {
    return prio;
  }
  const int subbits = static_cast<int>(scb().prigroup()) + 1;
  return prio & ~((1 << subbits) - 1) & 0xFF;
}

bool deliverable(int e) { return e < 16 || nvic().enabled(e - 16); }

// What arbitration reads at every interrupt, kept from the NVIC and SCB
// registers until a write to them changes it (priorities_changed()).
struct Arbitration {
  bool valid = false;
  uint64_t deliverable[PENDING_WORDS];  // exceptions the NVIC lets through
  int priority[EXC_COUNT];              // full priority
  int group[EXC_COUNT];                 // its pre-emption part
};
Arbitration g_arbitration;

// Out of line: rare, and in line it would cost every interrupt registers.
[[gnu::noinline]] void read_arbitration() {
  Arbitration& a = g_arbitration;
  std::fill(std::begin(a.deliverable), std::end(a.deliverable), uint64_t{0});
  // From the NMI on: exception 1 is the reset, never pended.
  for (int e = exception_of(NonMaskableInt_IRQn); e < EXC_COUNT; ++e) {
    if (deliverable(e)) {
      a.deliverable[e / 64] |= uint64_t{1} << (e % 64);
    }
    a.priority[e] = priority_of(e);
    a.group[e] = group_priority(a.priority[e]);
  }
  a.valid = true;
}

const Arbitration& arbitration() {
  if (!g_arbitration.valid) {
    read_arbitration();
  }
  return g_arbitration;
}

// --- Stimuli ----------------------------------------------------------------
cycles_t g_stall_at = NEVER;
cycles_t g_stall_for = 0;

class FaultInjector : public Clocked {
 public:
  ExceptionStackFrame frame{};
  void on_due(cycles_t) override { raise_hardfault(frame); }
};

FaultInjector& fault_injector() {
  static FaultInjector* injector = new FaultInjector();
  return *injector;
}

// --- Reset ------------------------------------------------------------------
Persistent g_default_persistent{};
Persistent* g_persistent = &g_default_persistent;
ResetTrap* g_trap = nullptr;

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

// While events fire, the next one is found once at the end. An event that
// fires alone notes whether it scheduled any other model's.
static bool g_firing = false;
static size_t g_firing_slot = 0;
static bool g_others_scheduled = false;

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

// Waits in a row that found no event at all; an event resets it.
static unsigned g_waits_without_event = 0;
constexpr unsigned WAITS_WITHOUT_EVENT_LIMIT = 100000;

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

cycles_t now() { return g_now; }

void map(uintptr_t base, uint32_t size, Peripheral& p, ClockGate gate, const WriteCheck* check) {
  if (base % (1u << GRANULE_BITS) != 0) {
    std::fprintf(stderr, "vm: %s: blocks start on a 16-byte granule\n", describe_address(base).c_str());
    std::abort();
  }
  for (uintptr_t a = base; a < base + size; a += (1u << GRANULE_BITS)) {
    Mapping* m = mapping_of_bus(a);
    if (m == nullptr || m->model != nullptr) {
      std::fprintf(stderr, "vm: cannot map %s: %s\n", describe_address(a).c_str(),
                   m == nullptr ? "outside the peripheral space" : "already served");
      std::abort();
    }
    *m = Mapping{&p, base};
    m->check = check;
    if (gate.mask != 0) {
      const auto* rcc = reinterpret_cast<const uint32_t*>(&apb_space[RCC_BASE - APB_START]);
      m->enable = &rcc[gate.rcc_offset / 4];
      m->held = gate.reset_offset != 0 ? &rcc[gate.reset_offset / 4] : &NO_BITS;
      m->mask = gate.mask;
    }
  }
}

namespace {
void unserved(uintptr_t bus, const char* access) {
  std::fprintf(stderr, "vm: %s %s at %.6f s: no model serves this address\n", access, describe_address(bus).c_str(),
               to_seconds(g_now));
  std::abort();
}

void unhandled_bits(const Mapping& m, uintptr_t bus, uint32_t value, uint32_t bits) {
  const std::string& name = m.check->names[(bus - m.base) >> 2];
  const std::string where = name.empty() ? describe_address(bus)
                                         : std::string(m.check->block) + " " + name + " (" + describe_address(bus) + ")";
  std::fprintf(stderr, "vm: write of 0x%08X to %s at %.6f s sets bits 0x%08X that its model does not handle\n", value,
               where.c_str(), to_seconds(g_now), bits);
  std::abort();
}
}  // namespace

void set_stop(cycles_t at, StopHandler handler) {
  g_stop_at = at;
  g_horizon = std::min(g_next_due, at);
  g_stop_handler = handler;
}

static void serve_until(cycles_t target) {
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

// Most steps of time (a register access) pass no event and no stop.
static inline void advance_to(cycles_t target) {
  if (g_horizon > target) {
    g_now = std::max(g_now, target);
    return;
  }
  serve_until(target);
}

void run_until(cycles_t when) {
  ensure_board();
  take_interrupts();
  advance_to(when);
  take_interrupts();
}

void wait() {
  ensure_board();
  take_interrupts();
  if (g_active_depth == 0 && g_now >= g_stall_at) {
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

// --- Interrupts -------------------------------------------------------------
void set_pending(int irq) { pend(exception_of(irq)); }
bool is_pending(int irq) { return g_pending[exception_of(irq)]; }
bool is_enabled(int irq) { return deliverable(exception_of(irq)); }

void irq_line(int irq, bool level) {
  const int e = exception_of(irq);
  g_line[e] = level;
  if (level) {
    pend(e);
  }
}

void clear_pending(int irq) {
  const int e = exception_of(irq);
  unpend(e);
  if (g_line[e]) {
    pend(e);  // a level still asserted pends again at once
  }
}

bool is_active(int irq) {
  const int e = exception_of(irq);
  for (int i = 0; i < g_active_depth; ++i) {
    if (g_active[i].exception == e) {
      return true;
    }
  }
  return false;
}

int running_priority() {
  return g_active_depth == 0 ? THREAD_PRIORITY : g_active[g_active_depth - 1].priority;
}

void priorities_changed() { g_arbitration.valid = false; }

// Out of line: the check before it, after every register access, then stays
// a load and a branch in every build.
[[gnu::noinline]] static void take_pending() {
  while (g_pending_count != 0) {
    const Arbitration& a = arbitration();  // a handler may have changed it
    int best = -1;
    int best_prio = INT_MAX;
    if (g_pending_count == 1) {
      // Most often one exception is pending: no priorities to compare.
      static_assert(PENDING_WORDS == 2, "the exceptions fit two words");
      const int w = g_pending_bits[0] != 0 ? 0 : 1;
      const int b = __builtin_ctzll(g_pending_bits[w]);
      if (((a.deliverable[w] >> b) & 1) == 0) {
        return;
      }
      best = w * 64 + b;
      best_prio = a.priority[best];
    } else {
      for (int w = 0; w < PENDING_WORDS; ++w) {
        for (uint64_t bits = g_pending_bits[w] & a.deliverable[w]; bits != 0; bits &= bits - 1) {
          const int e = w * 64 + __builtin_ctzll(bits);
          if (a.priority[e] < best_prio) {
            best = e;
            best_prio = a.priority[e];
          }
        }
      }
      if (best < 0) {
        return;
      }
    }
    const int group = a.group[best];
    if (group >= running_priority()) {
      return;
    }
    if (g_basepri != 0 && best_prio >= 0 && group >= group_priority(static_cast<int>(g_basepri))) {
      return;
    }
    const isr_t handler = vector_table_handlers[best - VECTOR_FIRST_HANDLER];
    if (handler == nullptr) {
      std::fprintf(stderr, "vm: exception %d taken through a reserved vector\n", best);
      std::abort();
    }
    unpend(best);
    g_active[g_active_depth++] = Active{best, group};
    handler();
    --g_active_depth;
    if (g_line[best]) {
      pend(best);
    }
  }
}

void take_interrupts() {
  // At most register accesses nothing is pending.
  if (g_pending_count != 0) {
    take_pending();
  }
}

uint32_t basepri() { return g_basepri; }

void raise_hardfault(const ExceptionStackFrame& frame) {
  g_fault_frame = frame;
  pend(exception_of(HardFault_IRQn));
}

const ExceptionStackFrame& pending_fault_frame() { return g_fault_frame; }

void inject_hardfault(cycles_t at, const ExceptionStackFrame& frame) {
  fault_injector().frame = frame;
  fault_injector().schedule(at);
}

void stall_thread_mode(cycles_t at, cycles_t duration) {
  g_stall_at = at;
  g_stall_for = duration;
}

void pend_after_read(uintptr_t bus, int irq) {
  g_pend_after_read_bus = bus;
  g_pend_after_read_irq = irq;
}

namespace {
uint32_t model_access(uint32_t bus, const uint32_t* write_value) {
  const Mapping* m = mapping_of_bus(bus & ~3u);
  if (m == nullptr || m->model == nullptr) {
    unserved(bus, write_value != nullptr ? "bus-master write to" : "bus-master read of");
  }
  auto& cell = reinterpret_cast<reg32*>(vm_address_space(bus & ~3u))->cell;
  if (!clocked(*m)) {
    return 0;
  }
  const uint32_t offset = static_cast<uint32_t>((bus & ~3u) - m->base);
  if (write_value != nullptr) {
    check_write(*m, bus & ~3u, *write_value);
    m->model->write(offset, *write_value, cell);
    return 0;
  }
  return m->model->read(offset, cell);
}

volatile uint8_t* ram_of_bus(uint32_t bus, unsigned width) {
  const uint32_t index = (bus - SRAM_BASE) >> RAM_WINDOW_BITS;
  if (bus < SRAM_BASE || index >= ram_windows().size()) {
    std::fprintf(stderr, "vm: bus-master access to 0x%08X: no RAM the firmware named there\n", bus);
    std::abort();
  }
  (void)width;
  return const_cast<volatile uint8_t*>(ram_windows()[index]) + (bus & ((1u << RAM_WINDOW_BITS) - 1));
}
}  // namespace

uint32_t bus_read(uint32_t bus, unsigned width) {
  if (bus >= PERIPH_BASE) {
    const uint32_t word = model_access(bus, nullptr);
    return width == 4 ? word : (word >> ((bus & 3u) * 8)) & ((1u << (width * 8)) - 1);
  }
  volatile uint8_t* p = ram_of_bus(bus, width);
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    v |= uint32_t{p[i]} << (8 * i);
  }
  return v;
}

void bus_write(uint32_t bus, uint32_t value, unsigned width) {
  if (bus >= PERIPH_BASE) {
    model_access(bus, &value);
    return;
  }
  volatile uint8_t* p = ram_of_bus(bus, width);
  for (unsigned i = 0; i < width; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// --- Reset ------------------------------------------------------------------
const char* reset_cause_name(ResetCause cause) {
  switch (cause) {
    case ResetCause::PowerOn:
      return "power-on";
    case ResetCause::Software:
      return "reset request";
    case ResetCause::Watchdog:
      return "watchdog";
  }
  return "?";
}

void set_persistent(Persistent* storage) { g_persistent = storage; }
Persistent& persistent() { return *g_persistent; }

void push_reset_trap(ResetTrap& trap) {
  trap.outer = g_trap;
  g_trap = &trap;
}

void pop_reset_trap() {
  if (g_trap != nullptr) {
    g_trap = g_trap->outer;
  }
}

void reset(ResetCause cause) {
  g_persistent->last_reset = cause;
  g_persistent->now = g_now;
  g_active_depth = 0;
  if (g_trap == nullptr) {
    std::fprintf(stderr, "vm: %s reset at %.6f s with no runner to restart the firmware\n",
                 reset_cause_name(cause), to_seconds(g_now));
    std::abort();
  }
  std::longjmp(g_trap->where, 1);
}

void power_on() {
  ensure_board();
  g_now = g_persistent->now;
  for (int e = 0; e < EXC_COUNT; ++e) {
    g_pending[e] = false;
    g_line[e] = false;
  }
  std::fill(std::begin(g_pending_bits), std::end(g_pending_bits), uint64_t{0});
  g_pending_count = 0;
  g_active_depth = 0;
  g_basepri = 0;
  g_pend_after_read_bus = 0;
  board().reset();
  ++g_persistent->boots;
}

}  // namespace vm

// --- Register access (reg_access.h) --------------------------------------------
uint32_t vm_reg_read(const reg32* reg) {
  using namespace vm;
  const auto [m, bus] = serving(reg, "read of");
  uint32_t value = 0;
  if (clocked(*m)) {
    value = m->model->read(static_cast<uint32_t>(bus - m->base), const_cast<reg32*>(reg)->cell);
  }
  if (bus == g_pend_after_read_bus) {  // 0 when none: no register is there
    g_pend_after_read_bus = 0;
    set_pending(g_pend_after_read_irq);
  }
  advance_to(g_now + ACCESS_CYCLES);
  take_interrupts();
  return value;
}

void vm_reg_write(reg32* reg, uint32_t value) {
  using namespace vm;
  const auto [m, bus] = serving(reg, "write to");
  check_write(*m, bus, value);
  if (clocked(*m)) {
    m->model->write(static_cast<uint32_t>(bus - m->base), value, reg->cell);
  }
  advance_to(g_now + ACCESS_CYCLES);
  take_interrupts();
}

void vm_wait() { vm::wait(); }

uint32_t vm_get_basepri() { return vm::g_basepri; }

void vm_set_basepri(uint32_t value) {
  vm::g_basepri = value & 0xFF;
  vm::take_interrupts();  // what the old mask held back is taken at once
}

uint32_t vm_bus_address(const volatile void* p) {
  using namespace vm;
  const auto* bytes = static_cast<const volatile uint8_t*>(p);
  const auto* plain = const_cast<const uint8_t*>(bytes);
  if ((plain >= apb_space && plain < apb_space + APB_SIZE) || (plain >= core_space && plain < core_space + CORE_SIZE)) {
    return static_cast<uint32_t>(bus_of_host(plain));
  }
  auto& windows = ram_windows();
  size_t i = 0;
  while (i < windows.size() && windows[i] != bytes) {
    ++i;
  }
  if (i == windows.size()) {
    windows.push_back(bytes);
  }
  return static_cast<uint32_t>(SRAM_BASE + (i << RAM_WINDOW_BITS));
}
