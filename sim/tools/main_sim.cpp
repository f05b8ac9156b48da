// velmora-sim: the station firmware on the virtual board, boot after boot,
// printing what the board sees.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/button.h"
#include "devices/host_link.h"
#include "rte_main.h"
#include "devices/sampled_audio.h"
#include "tools/sensor_options.h"
#include "devices/station_devices.h"
#include "tools/station_io.h"
#include "tools/station_log.h"
#include "formats/vcd.h"
#include "vm/rcc.h"
#include "vm/runner.h"
#include "formats/wav.h"
#include "tools/wind_options.h"

namespace {

struct Options {
  double minutes = 3.0;
  bool boot_report = false;
  bool quiet_pins = false;
  long long hardfault_at_ms = -1;
  uint32_t hardfault_pc = 0x08001234;
  uint32_t hardfault_lr = 0x08000F01;
  long long stall_at_ms = -1;
  long long stall_ms = 0;
  long dr2 = -1;
  bool crystal_dead = false;
  sim::HostLinkOptions host_link;
  std::string audio_in;
  sim::StationIoOptions io;
  std::vector<double> button_at;  // seconds
  sim::WindOptions wind;
  sim::SensorOptions sensors;
  std::string vcd;
};

const std::string USAGE_TEXT = std::string(
    "usage: velmora-sim [--minutes M] [--boot-report] [--no-pins]\n"
    "                   [--hardfault-at-ms T [--hardfault-pc X] [--hardfault-lr X]]\n"
    "                   [--stall-at-ms T --stall-ms D] [--bkp-dr2 X] [--no-crystal]\n"
    "                   [--audio-in FILE.wav] [--audio-out FILE.wav] [--monitor]\n"
    "                   [--kiss-tcp PORT] [--kiss-pty] | [--kiss-in FILE] [--kiss-out FILE]\n"
    "                   [--button-at SECONDS]... [--realtime] [--help]\n"
    "                   [--wind M/S] [--gust M/S] [--wind-dir DEG] [--modbus-slave | --sensor-bus PATH]\n") +
    sim::SENSOR_OPTIONS_USAGE + "                   [--vcd FILE]\n" +
    "  --audio-out: the transmitted audio, 9600 Hz mono 16-bit, each transmission\n"
    "               after 0.25 s of silence (no audio while PTT is off)\n"
    "  --kiss-in:   raw KISS frames sent one at a time, each once the station can take it\n"
    "  --kiss-out:  every byte the station sends to the host, raw\n"
    "  --monitor:   frames to the host and on air in TNC2 format\n"
    "  --button-at: press the weather button (PA0) for 200 ms at that time; repeatable\n"
    "  --wind, --gust, --wind-dir: the anemometer's wind (m/s), a 10 s gust every minute\n"
    "               (m/s) and the bearing the wind blows from (degrees) on the vane\n"
    "  --modbus-slave: a libmodbus RTU slave on the RS-485 bus serving that wind\n"
    "               (register 3: speed in m/s, register 4: bearing)\n"
    "  --sensor-bus: the RS-485 port bridged to a serial device or pseudo-terminal,\n"
    "               for an outside Modbus slave; runs in real time\n" +
    sim::SENSOR_OPTIONS_HELP +
    "  --vcd:       every change of the board's pins as a Value Change Dump, across boots\n";
const char* const USAGE = USAGE_TEXT.c_str();

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "velmora-sim: %s\n%s", why, USAGE);
  std::exit(2);
}

long long number(const char* text, const char* option) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 0);
  if (end == text || *end != '\0' || v < 0) {
    usage((std::string("bad value for ") + option).c_str());
  }
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        usage((std::string(name) + " needs a value").c_str());
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (a == "--minutes") {
      o.minutes = std::strtod(value("--minutes"), nullptr);
      if (!(o.minutes > 0)) {
        usage("--minutes must be positive");
      }
    } else if (a == "--boot-report") {
      o.boot_report = true;
    } else if (a == "--no-pins") {
      o.quiet_pins = true;
    } else if (a == "--hardfault-at-ms") {
      o.hardfault_at_ms = number(value("--hardfault-at-ms"), "--hardfault-at-ms");
    } else if (a == "--hardfault-pc") {
      o.hardfault_pc = static_cast<uint32_t>(number(value("--hardfault-pc"), "--hardfault-pc"));
    } else if (a == "--hardfault-lr") {
      o.hardfault_lr = static_cast<uint32_t>(number(value("--hardfault-lr"), "--hardfault-lr"));
    } else if (a == "--stall-at-ms") {
      o.stall_at_ms = number(value("--stall-at-ms"), "--stall-at-ms");
    } else if (a == "--stall-ms") {
      o.stall_ms = number(value("--stall-ms"), "--stall-ms");
    } else if (a == "--bkp-dr2") {
      o.dr2 = static_cast<long>(number(value("--bkp-dr2"), "--bkp-dr2") & 0xFFFF);
    } else if (a == "--no-crystal") {
      o.crystal_dead = true;
    } else if (a == "--kiss-tcp") {
      o.host_link.kiss_tcp_port = number(value("--kiss-tcp"), "--kiss-tcp");
      if (o.host_link.kiss_tcp_port > 65535) {
        usage("--kiss-tcp needs a port number up to 65535");
      }
    } else if (a == "--kiss-pty") {
      o.host_link.kiss_pty = true;
    } else if (a == "--realtime") {
      o.host_link.realtime = true;
    } else if (a == "--audio-in") {
      o.audio_in = value("--audio-in");
    } else if (a == "--audio-out") {
      o.io.audio_out = value("--audio-out");
    } else if (a == "--kiss-in") {
      o.io.kiss_in = value("--kiss-in");
    } else if (a == "--kiss-out") {
      o.io.kiss_out = value("--kiss-out");
    } else if (a == "--button-at") {
      const char* text = value("--button-at");
      char* end = nullptr;
      const double at = std::strtod(text, &end);
      if (end == text || *end != '\0' || !(at >= 0)) {
        usage("bad value for --button-at");
      }
      o.button_at.push_back(at);
    } else if (a == "--wind" || a == "--gust" || a == "--wind-dir") {
      const char* text = value(a.c_str());
      char* end = nullptr;
      const double v = std::strtod(text, &end);
      if (end == text || *end != '\0' || !(v >= 0) || (a == "--wind-dir" ? v >= 360 : v > 100)) {
        usage(("bad value for " + a).c_str());
      }
      (a == "--wind" ? o.wind.wind_m_s : a == "--gust" ? o.wind.gust_m_s : o.wind.direction) = v;
    } else if (a == "--modbus-slave") {
      o.wind.modbus_slave = true;
    } else if (a == "--sensor-bus") {
      o.wind.sensor_bus = value("--sensor-bus");
      o.host_link.realtime = true;  // an outside device answers in wall-clock time
    } else if (a == "--vcd") {
      o.vcd = value("--vcd");
    } else if (a == "--monitor") {
      o.io.monitor = true;
    } else {
      std::string error;
      const sim::OptionResult r = sim::sensor_option(a, [&] { return value(a.c_str()); }, o.sensors, error);
      if (r == sim::OptionResult::Bad) {
        usage(error.c_str());
      } else if (r == sim::OptionResult::NotMine) {
        usage(("unknown option " + a).c_str());
      }
    }
  }
  if (o.wind.modbus_slave && !o.wind.sensor_bus.empty()) {
    usage("--modbus-slave and --sensor-bus both want the sensor bus");
  }
  const bool files = !o.io.kiss_in.empty() || !o.io.kiss_out.empty();
  if (files && (o.host_link.kiss_tcp_port >= 0 || o.host_link.kiss_pty)) {
    usage("--kiss-in/--kiss-out cannot be combined with --kiss-tcp/--kiss-pty");
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  static const Options options = parse(argc, argv);
  const vm::cycles_t until = static_cast<vm::cycles_t>(options.minutes * 60.0 * vm::CORE_HZ);

  vm::Persistent state{};
  state.last_reset = vm::ResetCause::PowerOn;
  if (options.dr2 >= 0) {
    state.bkp_dr[1] = static_cast<uint16_t>(options.dr2);
  }

  // Radio audio from the start of the run: virtual time, which carries on
  // across reboots, decides the position in the file.
  static sim::SampledAudio* radio_audio = nullptr;
  if (!options.audio_in.empty()) {
    sim::WavData wav;
    std::string error;
    if (!sim::wav_read(options.audio_in, wav, error)) {
      std::fprintf(stderr, "velmora-sim: %s\n", error.c_str());
      return 1;
    }
    radio_audio = new sim::SampledAudio(sim::wav_codes(wav, 1.0), 0);
  }

  if (!sim::host_link_open(options.host_link) || !sim::station_io_open(options.io) || !sim::wind_open(options.wind) ||
      (!options.vcd.empty() && !sim::vcd_open(options.vcd))) {
    return 1;
  }

  vm::BootHooks hooks;
  hooks.on_boot = [] {
    const vm::cycles_t t = vm::now();
    std::printf("%10.3f s  boot %u (%s)\n", vm::to_seconds(t), vm::persistent().boots,
                vm::reset_cause_name(vm::persistent().last_reset));
    vm::rcc().crystal_dead = options.crystal_dead;
    // Each boot is a process of its own, which ends without destructors: what
    // is made here lasts until it ends.
    static sim::StationDevices devices;
    devices.radio_in(radio_audio);
    std::string error;
    if (!sim::sensor_options_apply(options.sensors, devices, error)) {
      std::fprintf(stderr, "velmora-sim: %s\n", error.c_str());
      std::exit(2);
    }
    sim::host_link_boot(devices);
    sim::station_io_boot(devices);
    sim::button_boot(options.button_at);
    sim::wind_boot(devices);
    static std::vector<vm::Subscription> vcd = sim::vcd_boot();
    static std::vector<vm::Subscription> pin_log;
    if (!options.quiet_pins) {
      pin_log = sim::station_log_pins();
    }
    const auto at = [](long long ms) { return vm::ms(static_cast<uint64_t>(ms)); };
    if (options.hardfault_at_ms >= 0 && at(options.hardfault_at_ms) >= t) {
      ExceptionStackFrame frame{};
      frame.pc = options.hardfault_pc;
      frame.lr = options.hardfault_lr;
      vm::inject_hardfault(at(options.hardfault_at_ms), frame);
    }
    if (options.stall_at_ms >= 0 && at(options.stall_at_ms) >= t) {
      vm::stall_thread_mode(at(options.stall_at_ms), at(options.stall_ms));
    }
  };
  hooks.on_end = [](bool reset) {
    sim::host_link_end();
    sim::station_io_end();
    sim::vcd_flush();
    if (options.boot_report) {
      std::printf("%10.3f s  boot record: boots=%u faults=%u fault_pc=0x%08X fault_lr=0x%08X\n",
                  vm::to_seconds(vm::now()), rte_main_boot_cycles, rte_main_hard_faults,
                  static_cast<unsigned>(rte_main_hardfault_pc), static_cast<unsigned>(rte_main_hardfault_lr));
    }
    sim::station_log_summary();
    if (reset) {
      std::printf("%10.3f s  reset: %s\n", vm::to_seconds(vm::now()),
                  vm::reset_cause_name(vm::persistent().last_reset));
    }
  };
  const unsigned boots = vm::run_boots(until, hooks, state);
  sim::station_io_close();
  std::printf("%10.3f s  end of run after %u boot%s\n", vm::to_seconds(state.now), boots, boots == 1 ? "" : "s");
  return 0;
}
