/*
 * Writes the board's pin levels to a Value Change Dump file, timed in virtual nanoseconds.
 * vcd_open must succeed first, as it writes the header that declares each pin; vcd_boot then
 * records the starting levels and subscribes to later changes. Both go through one shared stream,
 * and while that is null, booting and flushing do nothing.
 */
#include "vcd.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board_pins.h"
#include "vm/board.h"

namespace sim {
namespace {

std::FILE* g_vcd = nullptr;

// Indexed by a pin's function number, so the order must match the board's function numbering.
constexpr std::array<const char*, BOARD_FUNCTION_COUNT> NAMES{
    "wx_button", "host_tx",    "host_rx",   "bus_tx",     "bus_rx",      "rs485_te",  "watchdog_toggle", "open_collector",
    "led_upper", "led_bottom", "ptt",       "audio_out",  "audio_in",    "onewire_out", "onewire_in",   "i2c_scl",
    "i2c_sda",   "dht22",      "anemometer", "vane",      "supply_1",    "supply_2"};

// One printable identifier per pin, from 'A' on.
char code(size_t function) { return static_cast<char>('A' + function); }

// Virtual time in nanoseconds (24 MHz: 125 ns every 3 cycles).
unsigned long long ns(vm::cycles_t at) { return static_cast<unsigned long long>(at * 125 / 3); }

}  // namespace

bool vcd_open(const std::string& path) {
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
  // Subscriptions report only changes, so a full set of levels at the current time comes first.
  std::fprintf(g_vcd, "#%llu\n", ns(vm::now()));
  for (const board_pin_t& p : board_pins) {
    std::fprintf(g_vcd, "%d%c\n", vm::board().gpio(p.port).level(p.pin) ? 1 : 0, code(p.function));
  }
  for (const char port : {'A', 'B', 'C', 'D'}) {
    // The port is captured by value because the callback outlives the loop variable.
    subscriptions.push_back(vm::board().gpio(port).on_change([port](int pin, bool level, vm::cycles_t at) {
      for (const board_pin_t& p : board_pins) {
        if (p.port == port && p.pin == pin) {
          // With no break, functions sharing a pin each get a record. Function 8 going high at
          // cycle 24 gives "#1000", then "1I".
          std::fprintf(g_vcd, "#%llu\n%d%c\n", ns(at), level ? 1 : 0, code(p.function));
        }
      }
    }));
  }
  return subscriptions;
}

void vcd_flush() {
  if (g_vcd != nullptr) {
    std::fflush(g_vcd);
  }
}

}  // namespace sim
