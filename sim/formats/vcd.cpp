#include "formats/vcd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>

#include "board_pins.h"
#include "vm/board.h"
#include "vm/dac.h"
#include "vm/i2c.h"
#include "vm/usart.h"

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
// (3.1 ms at the slowest clock the CCR allows), a serial character when its
// stop bits end (30 ms at the slowest rate the ports take).
constexpr vm::cycles_t HOLD_BACK = vm::ms(40);

// The audio pins are drawn as the voltage on them.
constexpr double SUPPLY_VOLTS = 3.3;
constexpr double FULL_SCALE_CODE = 4095;
bool is_analog(size_t function) { return function == BOARD_AUDIO_OUT || function == BOARD_AUDIO_IN; }
double volts(uint16_t code) { return code * SUPPLY_VOLTS / FULL_SCALE_CODE; }

struct Change {
  char code;
  bool level;
  double volts;  // the audio pins
};
std::multimap<vm::cycles_t, Change> g_pending;  // equal times keep their order
vm::cycles_t g_written = 0;                     // the changes up to here are in the file
bool g_any_written = false;
unsigned long long g_last_stamp = 0;

void put(vm::cycles_t at, size_t function, bool level) {
  g_pending.emplace(std::max(at, g_written), Change{code(function), level, 0});
}

void put_volts(vm::cycles_t at, size_t function, uint16_t code12) {
  g_pending.emplace(std::max(at, g_written), Change{code(function), false, volts(code12)});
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
    const Change& c = it->second;
    if (is_analog(static_cast<size_t>(c.code - 'A'))) {
      std::fprintf(g_vcd, "r%.4g %c\n", c.volts, c.code);
    } else {
      std::fprintf(g_vcd, "%d%c\n", c.level ? 1 : 0, c.code);
    }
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

// A serial line drawn from its port's characters: idle high, the start bit
// low, the data bits least significant first, the stop bits high, each at
// the port's bit time.
class SerialLine {
 public:
  explicit SerialLine(board_function_t function) : function_(function) {}
  void boot() {
    level_ = true;
    put(vm::now(), function_, true);
  }
  void character(const vm::UsartModel& usart, uint8_t byte, vm::cycles_t end) {
    const vm::cycles_t bit = usart.bit_time(), start = end - std::min(end, usart.char_time());
    draw(start, false);
    for (unsigned i = 0; i < usart.data_bits(); ++i) {
      draw(start + (1 + i) * bit, i < 8 && ((byte >> i) & 1u) != 0);
    }
    draw(start + (1 + usart.data_bits()) * bit, true);
  }

 private:
  void draw(vm::cycles_t at, bool level) {
    if (level != level_) {
      level_ = level;
      put(at, function_, level);
    }
  }
  board_function_t function_;
  bool level_ = true;
};

SerialLine g_serial[] = {SerialLine(BOARD_HOST_TX), SerialLine(BOARD_HOST_RX), SerialLine(BOARD_BUS_TX),
                         SerialLine(BOARD_BUS_RX)};

// Pins whose changes come from a model's events rather than from the GPIO port.
bool drawn_from_events(size_t function) {
  switch (function) {
    case BOARD_I2C_SCL:
    case BOARD_I2C_SDA:
    case BOARD_HOST_TX:
    case BOARD_HOST_RX:
    case BOARD_BUS_TX:
    case BOARD_BUS_RX:
    case BOARD_AUDIO_OUT:
    case BOARD_AUDIO_IN:
      return true;
    default:
      return false;
  }
}

// The signals by what they serve, as the GTKWave save file groups them.
struct Group {
  const char* name;
  std::vector<board_function_t> functions;
};
const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {"Radio", {BOARD_PTT, BOARD_AUDIO_OUT, BOARD_AUDIO_IN, BOARD_LED_UPPER}},
      {"Host serial (USART1)", {BOARD_HOST_TX, BOARD_HOST_RX}},
      {"RS-485 sensor bus (USART2)", {BOARD_BUS_TX, BOARD_BUS_RX, BOARD_RS485_TE}},
      {"I2C (BME280)", {BOARD_I2C_SCL, BOARD_I2C_SDA}},
      {"One-wire and DHT22", {BOARD_ONEWIRE_OUT, BOARD_ONEWIRE_IN, BOARD_DHT22}},
      {"Wind", {BOARD_ANEMOMETER, BOARD_VANE, BOARD_LED_BOTTOM}},
      {"Supplies and outputs",
       {BOARD_SENSOR_SUPPLY_1, BOARD_SENSOR_SUPPLY_2, BOARD_OPEN_COLLECTOR, BOARD_WATCHDOG_TOGGLE, BOARD_WX_BUTTON}},
  };
  return g;
}

std::string signal_name(const board_pin_t& p) {
  return std::string("P") + p.port + std::to_string(p.pin) + "_" + NAMES[p.function];
}

// FILE.gtkw beside FILE.vcd: GTKWave opens the dump with the signals in
// their groups, the audio pins as analog traces.
void write_save_file(const std::string& vcd_path) {
  const size_t dot = vcd_path.rfind('.');
  const std::string path =
      (dot == std::string::npos || vcd_path.find('/', dot) != std::string::npos ? vcd_path : vcd_path.substr(0, dot)) +
      ".gtkw";
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "velmora-sim: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  // Trace flags: 0x28 binary, right-justified; 0x48020 an analog trace in
  // steps (a value holds until the next, as on the pin); 0x800200 / 0x1000200
  // a group's start and end. The zoom, 2^31 ns across the window, shows the
  // start-up: the supplies, the first measurements, the receiver starting.
  char* full = realpath(vcd_path.c_str(), nullptr);  // GTKWave may be started elsewhere
  std::fprintf(f, "[*] velmora-sim: the board's pins\n[dumpfile] \"%s\"\n[timestart] 0\n*-31.000000 0",
               full != nullptr ? full : vcd_path.c_str());
  for (int marker = 0; marker < 26; ++marker) {
    std::fputs(" -1", f);  // no named markers
  }
  std::fputs("\n", f);
  std::free(full);
  for (const Group& g : groups()) {
    std::fprintf(f, "@800200\n-%s\n", g.name);
    for (const board_function_t fn : g.functions) {
      std::fprintf(f, "%s\nboard.%s\n", is_analog(fn) ? "@48020" : "@28", signal_name(board_pins[fn]).c_str());
      if (is_analog(fn)) {
        std::fputs("@20000\n-\n-\n", f);  // two rows more for the trace
      }
    }
    std::fprintf(f, "@1000200\n-%s\n", g.name);
  }
  std::fclose(f);
}

// --vcd's probe at the audio input: the level at the pin as the ADC reads it.
class AudioInProbe : public vm::AudioSource {
 public:
  uint16_t sample_at(vm::cycles_t at) override {
    const uint16_t code = inner_ != nullptr ? inner_->sample_at(at) : vm::AUDIO_MID_SCALE;
    if (code != last_) {
      last_ = code;
      put_volts(at, BOARD_AUDIO_IN, code);
    }
    return code;
  }
  vm::AudioSource* inner_ = nullptr;
  uint16_t last_ = vm::AUDIO_MID_SCALE;
};

AudioInProbe g_audio_in;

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
    std::fprintf(g_vcd, "$var %s %c %s $end\n", is_analog(p.function) ? "real 64" : "wire 1", code(p.function),
                 signal_name(p).c_str());
  }
  std::fprintf(g_vcd, "$upscope $end\n$enddefinitions $end\n");
  std::fflush(g_vcd);
  write_save_file(path);
  return true;
}

vm::AudioSource* vcd_audio_in(vm::AudioSource* input) {
  if (g_vcd == nullptr) {
    return input;
  }
  g_audio_in.inner_ = input;
  return &g_audio_in;
}

std::vector<vm::Subscription> vcd_boot() {
  std::vector<vm::Subscription> subscriptions;
  if (g_vcd == nullptr) {
    return subscriptions;
  }
  for (const board_pin_t& p : board_pins) {
    if (!drawn_from_events(p.function)) {
      put(vm::now(), p.function, vm::board().gpio(p.port).level(p.pin));
    }
  }
  g_i2c.boot();
  for (SerialLine& line : g_serial) {
    line.boot();
  }
  put_volts(vm::now(), BOARD_AUDIO_OUT, vm::dac().output());
  put_volts(vm::now(), BOARD_AUDIO_IN, g_audio_in.last_);
  for (const char port : {'A', 'B', 'C', 'D'}) {
    subscriptions.push_back(vm::board().gpio(port).on_change([port](int pin, bool level, vm::cycles_t at) {
      for (const board_pin_t& p : board_pins) {
        if (p.port == port && p.pin == pin && !drawn_from_events(p.function)) {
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
  // Each port's transmit line from what it sends, its receive line from
  // what reaches the pin (index: TX, RX of USART1, then of USART2).
  vm::UsartModel* ports[] = {&vm::usart1(), &vm::usart2()};
  for (size_t n = 0; n < 2; ++n) {
    vm::UsartModel& usart = *ports[n];
    subscriptions.push_back(usart.on_transmit([&usart, n](uint8_t byte, vm::cycles_t at) {
      g_serial[2 * n].character(usart, byte, at);
      write_settled();
    }));
    subscriptions.push_back(usart.on_arrival([&usart, n](uint8_t byte, bool& reaches_pin) {
      if (reaches_pin) {
        g_serial[2 * n + 1].character(usart, byte, vm::now());
      }
    }));
  }
  subscriptions.push_back(vm::dac().on_output([](uint16_t code12, vm::cycles_t at) {
    put_volts(at, BOARD_AUDIO_OUT, code12);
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
