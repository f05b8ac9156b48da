// Virtual core, exceptions: pending and active exceptions, the NVIC's
// arbitration by priority and grouping, BASEPRI, and the hard faults.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core.h"
#include "reg_access.h"
#include "stm32f100_regs.h"
#include "vectors.h"
#include "vm/nvic.h"
#include "vm/scb.h"
#include "vm/vm.h"

namespace vm {
namespace {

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

// Out of line: the check before it, after every register access, then stays
// a load and a branch in every build.
[[gnu::noinline]] void take_pending() {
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

// A hard fault that strikes at a given moment (inject_hardfault).
class FaultInjector : public Clocked {
 public:
  ExceptionStackFrame frame{};
  void on_due(cycles_t) override { raise_hardfault(frame); }
};

FaultInjector& fault_injector() {
  static FaultInjector* injector = new FaultInjector();
  return *injector;
}

}  // namespace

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

bool core::in_thread_mode() { return g_active_depth == 0; }

void core::leave_handlers() { g_active_depth = 0; }

void core::exceptions_power_on() {
  std::fill(std::begin(g_pending), std::end(g_pending), false);
  std::fill(std::begin(g_line), std::end(g_line), false);
  std::fill(std::begin(g_pending_bits), std::end(g_pending_bits), uint64_t{0});
  g_pending_count = 0;
  g_active_depth = 0;
  g_basepri = 0;
}

}  // namespace vm

uint32_t vm_get_basepri() { return vm::g_basepri; }

void vm_set_basepri(uint32_t value) {
  vm::g_basepri = value & 0xFF;
  vm::take_interrupts();  // what the old mask held back is taken at once
}
