#include "formats/vcd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "board_pins.h"
#include "vm/board.h"
#include "vm/i2c.h"

namespace sim {
namespace {

std::FILE* g_vcd = nullptr;

constexpr std::array<const char*, BOARD_FUNCTION_COUNT> NAMES{
    "wx_button", "host_tx",    "host_rx",   "bus_tx",     "bus_rx",      "rs485_te",  "watchdog_toggle", "open_collector",
    "led_upper", "led_bottom", "ptt",       "audio_out",  "audio_in",    "onewire_out", "onewire_in",   "i2c_scl",
    "i2c_sda",   "dht22",      "anemometer", "vane",      "supply_1",    "supply_2"};

// One printable identifier per pin, from 'A' on.
char code(size_t function) { return static_cast<char>('A' + function); }

// Virtual time in nanoseconds (24 MHz: 125 ns every 3 cycles).
unsigned long long ns(vm::cycles_t at) { return static_cast<unsigned long long>(at * 125 / 3); }

// Changes wait this long before they are written, in time order: an I2C byte
// is drawn when its acknowledge ends, nine bit times after its first edge
// (3.1 ms at the slowest clock the CCR allows).
constexpr vm::cycles_t HOLD_BACK = vm::ms(4);

struct Change {
  char code;
  bool level;
};
std::multimap<vm::cycles_t, Change> g_pending;  // equal times keep their order
vm::cycles_t g_written = 0;                     // the changes up to here are in the file
bool g_any_written = false;
unsigned long long g_last_stamp = 0;

void put(vm::cycles_t at, size_t function, bool level) {
  g_pending.emplace(std::max(at, g_written), Change{code(function), level});
}

// Writes the changes up to `until`.
void write_until(vm::cycles_t until) {
  const auto end = g_pending.upper_bound(until);
  for (auto it = g_pending.begin(); it != end; ++it) {
    const unsigned long long stamp = ns(it->first);
    if (!g_any_written || stamp != g_last_stamp) {
      std::fprintf(g_vcd, "#%llu\n", stamp);
      g_last_stamp = stamp;
      g_any_written = true;
    }
    std::fprintf(g_vcd, "%d%c\n", it->second.level ? 1 : 0, it->second.code);
    g_written = it->first;
  }
  g_pending.erase(g_pending.begin(), end);
}

void write_settled() {
  const vm::cycles_t now = vm::now();
  if (now > HOLD_BACK) {
    write_until(now - HOLD_BACK);
  }
}

// SCL and SDA of I2C1 drawn from its bus events: the master sets SDA a
// quarter bit into SCL low and the bit is read on the rising clock; a start
// or stop moves SDA while SCL is high. A device holding SDA low wins.
class I2cLines {
 public:
  void boot() {
    held_ = vm::i2c1().bus_held();
    scl_ = true;
    sda_ = !held_;
    put(vm::now(), BOARD_I2C_SCL, scl_);
    put(vm::now(), BOARD_I2C_SDA, sda_);
  }

  void event(const vm::I2cModel::BusEvent& e) {
    const vm::cycles_t bit = vm::i2c1().bit_time(), quarter = bit / 4;
    switch (e.what) {
      case 'S':  // also a repeated start: SDA up, SCL up, then SDA down
        if (!scl_) {
          sda(e.at - 2 * quarter, true);
          scl(e.at - quarter, true);
        }
        sda(e.at, false);
        return;
      case 'P':
        if (!scl_) {
          sda(e.at - 2 * quarter, false);
          scl(e.at - quarter, true);
        }
        sda(e.at, true);
        return;
      default: {  // eight bits, most significant first, and the acknowledge (low)
        const vm::cycles_t start = e.at - 9 * bit;
        scl(start, false);
        for (int i = 0; i < 9; ++i) {
          const vm::cycles_t t = start + static_cast<vm::cycles_t>(i) * bit;
          sda(t + quarter, i < 8 ? ((e.byte >> (7 - i)) & 1u) != 0 : e.what == 'N');
          scl(t + 2 * quarter, true);
          scl(t + bit, false);
        }
      }
    }
  }

  void hold(bool held, vm::cycles_t at) {
    held_ = held;
    sda(at, !held);
  }

 private:
  void scl(vm::cycles_t at, bool level) {
    if (level != scl_) {
      scl_ = level;
      put(at, BOARD_I2C_SCL, level);
    }
  }
  void sda(vm::cycles_t at, bool level) {
    level = level && !held_;
    if (level != sda_) {
      sda_ = level;
      put(at, BOARD_I2C_SDA, level);
    }
  }
  bool scl_ = true, sda_ = true, held_ = false;
};

I2cLines g_i2c;

bool drawn_from_the_bus(size_t function) { return function == BOARD_I2C_SCL || function == BOARD_I2C_SDA; }

}  // namespace

bool vcd_open(const std::string& path) {
  if (g_vcd != nullptr) {
    std::fclose(g_vcd);
  }
  g_pending.clear();
  g_written = 0;
  g_any_written = false;
  g_vcd = std::fopen(path.c_str(), "w");
  if (g_vcd == nullptr) {
    std::fprintf(stderr, "velmora-sim: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::fprintf(g_vcd, "$comment velmora-sim: the board's pins, levels as on the pin $end\n");
  std::fprintf(g_vcd, "$timescale 1 ns $end\n$scope module board $end\n");
  for (const board_pin_t& p : board_pins) {
    std::fprintf(g_vcd, "$var wire 1 %c P%c%d_%s $end\n", code(p.function), p.port, p.pin, NAMES[p.function]);
  }
  std::fprintf(g_vcd, "$upscope $end\n$enddefinitions $end\n");
  std::fflush(g_vcd);
  return true;
}

std::vector<vm::Subscription> vcd_boot() {
  std::vector<vm::Subscription> subscriptions;
  if (g_vcd == nullptr) {
    return subscriptions;
  }
  for (const board_pin_t& p : board_pins) {
    if (!drawn_from_the_bus(p.function)) {
      put(vm::now(), p.function, vm::board().gpio(p.port).level(p.pin));
    }
  }
  g_i2c.boot();
  for (const char port : {'A', 'B', 'C', 'D'}) {
    subscriptions.push_back(vm::board().gpio(port).on_change([port](int pin, bool level, vm::cycles_t at) {
      for (const board_pin_t& p : board_pins) {
        if (p.port == port && p.pin == pin && !drawn_from_the_bus(p.function)) {
          put(at, p.function, level);
        }
      }
      write_settled();
    }));
  }
  subscriptions.push_back(vm::i2c1().on_bus([](const vm::I2cModel::BusEvent& e) {
    g_i2c.event(e);
    write_settled();
  }));
  subscriptions.push_back(vm::i2c1().on_bus_held([](bool held, vm::cycles_t at) {
    g_i2c.hold(held, at);
    write_settled();
  }));
  return subscriptions;
}

void vcd_flush() {
  if (g_vcd != nullptr) {
    write_until(vm::now());
    std::fflush(g_vcd);
  }
}

}  // namespace sim
