// Virtual core, bus: the register blocks at their bus addresses, the
// accesses of the firmware and of the bus masters, and the check of every
// write against what its model handles.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus.h"
#include "core.h"
#include "reg_access.h"
#include "stm32f100_regs.h"
#include "vm/board.h"
#include "vm/memory_map.h"
#include "vm/vm.h"

namespace vm {

using core::advance_to;
using core::g_now;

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

// An access that finds no model: the first of the run makes the board,
// another stops the run. Kept out of line, so that the accesses that find
// their model keep few registers.
[[gnu::noinline, gnu::cold]] Served serving_unmapped(const void* host, const char* access) {
  core::ensure_board();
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

// An interrupt that comes right after the read of a register (pend_after_read).
uintptr_t g_pend_after_read_bus = 0;
int g_pend_after_read_irq = 0;

// RAM a bus master reaches: one window of the SRAM range per object named.
constexpr uint32_t RAM_WINDOW_BITS = 16;
std::vector<const volatile uint8_t*>& ram_windows() {
  static std::vector<const volatile uint8_t*> list;
  return list;
}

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

void core::ensure_board() {
  static const bool ready = (board(), true);
  (void)ready;
}

void core::bus_power_on() { g_pend_after_read_bus = 0; }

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

void pend_after_read(uintptr_t bus, int irq) {
  g_pend_after_read_bus = bus;
  g_pend_after_read_irq = irq;
}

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
