// The board: makes the registered models, places them on the bus, resets
// them, and finds them for device models and tests.
#include "vm/board.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bus.h"
#include "stm32f100_regs.h"
#include "vm/memory_map.h"

namespace vm {
namespace {

struct Registration {
  ModelSpec spec;
  ModelFactory make;
};

std::vector<Registration>& registrations() {
  static std::vector<Registration> list;
  return list;
}

bool g_board_made = false;

// Blocks that read as zero and ignore writes on purpose. Everything else that
// no model serves stops the run.
class ReadsAsZero : public Peripheral {
 public:
  uint32_t read(uint32_t, uint32_t&) override { return 0; }
  void write(uint32_t, uint32_t, uint32_t&) override {}
};

struct ZeroRange {
  uintptr_t base;
  uint32_t size;
};

constexpr ZeroRange READS_AS_ZERO[] = {
    // No trace probe is attached: every stimulus port and trace enable is off.
    {ITM_BASE, 0x1000},
    // No debugger is attached: DHCSR.C_DEBUGEN and DEMCR.TRCENA read as zero.
    {COREDEBUG_BASE, sizeof(CoreDebug_Type)},
};

// What `m` handles of each word of its block, from its registers; made once
// and kept for the whole process, like the model.
const WriteCheck* write_check(const Model& m) {
  auto* check = new WriteCheck{m.name(), std::vector<uint32_t>(m.spec().size / 4), std::vector<std::string>(m.spec().size / 4)};
  for (const RegisterBits& r : m.registers()) {
    for (unsigned i = 0; i < r.count; ++i) {
      const uint32_t offset = r.offset + i * r.stride;
      if (offset % 4 != 0 || offset >= m.spec().size || !check->names[offset / 4].empty()) {
        std::fprintf(stderr, "vm: model %s declares register %s at 0x%x twice or off its block\n", m.name(), r.name,
                     offset);
        std::abort();
      }
      check->handled[offset / 4] = r.handled;
      check->names[offset / 4] = r.count == 1 ? r.name : std::string(r.name) + "[" + std::to_string(r.first + i) + "]";
    }
  }
  return check;
}

}  // namespace

void register_model(ModelSpec spec, ModelFactory make) {
  if (g_board_made) {
    std::fprintf(stderr, "vm: model %s registered after the board was made\n", spec.name);
    std::abort();
  }
  registrations().push_back(Registration{std::move(spec), std::move(make)});
}

int Model::irq(size_t index) const {
  if (index >= spec_.irqs.size()) {
    std::fprintf(stderr, "vm: model %s declares no interrupt line %zu\n", spec_.name, index);
    std::abort();
  }
  return spec_.irqs[index];
}

Board& board() {
  static Board* instance = new Board();  // lives for the whole process
  return *instance;
}

Board::Board() {
  g_board_made = true;
  std::vector<Registration> list = registrations();
  std::sort(list.begin(), list.end(),
            [](const Registration& a, const Registration& b) { return a.spec.base < b.spec.base; });
  for (const Registration& r : list) {
    if (find(r.spec.name) != nullptr) {
      std::fprintf(stderr, "vm: two models registered as %s\n", r.spec.name);
      std::abort();
    }
    Model* m = r.make(r.spec);
    map(r.spec.base, r.spec.size, *m, r.spec.gate, write_check(*m));
    models_.push_back(m);
  }
  for (Model* m : models_) {
    m->wire(*this);
  }
  auto* zero = new ReadsAsZero();  // mapped for the whole process, like the models
  for (const ZeroRange& z : READS_AS_ZERO) {
    map(z.base, z.size, *zero);
  }
}

void Board::reset() {
  for (const bool first : {true, false}) {
    for (Model* m : models_) {
      if (m->spec().resets_first == first) {
        m->reset();
      }
    }
  }
}

Model* Board::find(const char* name) const {
  for (Model* m : models_) {
    if (std::strcmp(m->name(), name) == 0) {
      return m;
    }
  }
  return nullptr;
}

GpioModel& Board::gpio(char port) const {
  const std::string name = std::string("GPIO") + port;
  auto* g = dynamic_cast<GpioModel*>(find(name.c_str()));
  if (g == nullptr) {
    std::fprintf(stderr, "vm: the board's chip has no GPIO port %c (it has GPIOA to GPIOD)\n", port);
    std::abort();
  }
  return *g;
}

}  // namespace vm
