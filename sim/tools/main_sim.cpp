// velmora-sim: the station firmware on the virtual board, boot after boot,
// printing what the board sees.
#include <sys/mman.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <memory>
#include <string>
#include <vector>

#include "devices/audio_level.h"
#include "devices/button.h"
#include "devices/host_link.h"
#include "devices/recorded_audio.h"
#include "devices/station_devices.h"
#include "formats/vcd.h"
#include "formats/wav.h"
#include "rte_main.h"
#include "tools/cli.h"
#include "tools/sensor_options.h"
#include "tools/station_io.h"
#include "tools/station_log.h"
#include "tools/wind_options.h"
#include "vm/rcc.h"
#include "vm/runner.h"

namespace {

// The help text gives this number too, so the two change together.
constexpr double DEFAULT_MINUTES = 3.0;

// Fields that start at -1 use it for "not given"; parse asks for values of 0 or more there, so no
// given value can be mistaken for it. Zero is a real setting: --bkp-dr2 0 does write the register.
struct Options {
  double minutes = -1;  // not given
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
  double audio_at = -1;  // seconds; -1: when the receiver listens
  sim::StationIoOptions io;
  std::vector<double> button_at;  // seconds
  sim::WindOptions wind;
  sim::SensorOptions sensors;
  std::string vcd;
};

// velmora-sim, or velmora-sim-digi: the same tool with the digipeater's station.
std::string usage(const std::string& tool) {
  return "usage: " + tool + std::string(
    " [--minutes M] [--boot-report] [--no-pins]\n"
    "                   [--hardfault-at-ms T [--hardfault-pc X] [--hardfault-lr X]]\n"
    "                   [--stall-at-ms T --stall-ms D] [--bkp-dr2 X] [--no-crystal]\n"
    "                   [--audio-in FILE.wav [--audio-at SECONDS]] [--audio-out FILE.wav] [--monitor]\n"
    "                   [--kiss-tcp PORT] [--kiss-pty] | [--kiss-in FILE] [--kiss-out FILE]\n"
    "                   [--button-at SECONDS]... [--realtime] [--help] [--version]\n"
    "                   [--wind M/S] [--gust M/S] [--wind-dir DEG] [--modbus-slave | --sensor-bus PATH]\n") +
    sim::SENSOR_OPTIONS_USAGE + "                   [--vcd FILE]\n" +
    "Runs the station on the virtual board and prints what the board sees.\n"
    "  --minutes:   virtual time to run (default 3; with --realtime: until stopped)\n"
    "  --audio-in:  the radio's receive audio, from the moment the station's receiver\n"
    "               listens (the end of its start-up), or from --audio-at SECONDS\n"
    "  --audio-out: the transmitted audio, 9600 Hz mono 16-bit, each transmission\n"
    "               after 0.25 s of silence (no audio while PTT is off)\n"
    "  --kiss-in:   frames sent one at a time, each once the station can take it: raw\n"
    "               KISS, or TNC2 monitor lines SRC>DST,PATH:info\n"
    "  --kiss-out:  every byte the station sends to the host, raw\n"
    "  --monitor:   frames heard (with their audio level), to the host and on air in\n"
    "               TNC2 format\n"
    "  --kiss-tcp, --kiss-pty: the host link for a live client; needs --realtime\n"
    "  --realtime:  virtual time paced to the wall clock\n"
    "  --button-at: press the weather button (PA0) for 200 ms at that time; repeatable\n"
    "  --wind, --gust, --wind-dir: the anemometer's wind (m/s), a 10 s gust every minute\n"
    "               (m/s) and the bearing the wind blows from (degrees) on the vane\n"
    "  --modbus-slave: a libmodbus RTU slave on the RS-485 bus serving that wind\n"
    "               (register 3: speed in m/s, register 4: bearing)\n"
    "  --sensor-bus: the RS-485 port bridged to a serial device or pseudo-terminal,\n"
    "               for an outside Modbus slave; runs in real time\n" +
    sim::SENSOR_OPTIONS_HELP +
    "  --vcd:       every change of the board's pins as a Value Change Dump, across boots\n"
    "Ctrl-C (SIGINT) or SIGTERM ends a run cleanly: files complete, summary printed.\n";
}

// A year of 365 days: 31,536,000,000 ms. The LL carries the product in 64 bits; as a plain int it
// would overflow at the last factor.
constexpr long long MS_MAX = 1000LL * 3600 * 24 * 365;

Options parse(int argc, char** argv) {
  Options o;
  // The name the tool was started under goes into its usage text. basename may return a pointer
  // into argv[0], so the result is copied into a string of its own; argc can be 0, hence the
  // fallback.
  static const std::string tool = argc > 0 ? basename(argv[0]) : "velmora-sim";
  sim::Args args(tool.c_str(), usage(tool), argc, argv);
  while (args.next()) {
    if (args.is("--minutes")) {
      o.minutes = args.number(1e-6, 1e7);
    } else if (args.is("--boot-report")) {
      o.boot_report = true;
    } else if (args.is("--no-pins")) {
      o.quiet_pins = true;
    } else if (args.is("--hardfault-at-ms")) {
      o.hardfault_at_ms = args.whole(0, MS_MAX);
    } else if (args.is("--hardfault-pc")) {
      o.hardfault_pc = static_cast<uint32_t>(args.whole(0, 0xFFFFFFFF));
    } else if (args.is("--hardfault-lr")) {
      o.hardfault_lr = static_cast<uint32_t>(args.whole(0, 0xFFFFFFFF));
    } else if (args.is("--stall-at-ms")) {
      o.stall_at_ms = args.whole(0, MS_MAX);
    } else if (args.is("--stall-ms")) {
      o.stall_ms = args.whole(0, MS_MAX);
    } else if (args.is("--bkp-dr2")) {
      o.dr2 = static_cast<long>(args.whole(0, 0xFFFF));
    } else if (args.is("--no-crystal")) {
      o.crystal_dead = true;
    } else if (args.is("--kiss-tcp")) {
      o.host_link.kiss_tcp_port = static_cast<long>(args.whole(0, 65535));
    } else if (args.is("--kiss-pty")) {
      o.host_link.kiss_pty = true;
    } else if (args.is("--realtime")) {
      o.host_link.realtime = true;
    } else if (args.is("--audio-in")) {
      o.audio_in = args.value();
    } else if (args.is("--audio-at")) {
      o.audio_at = args.number(0, 1e9);
    } else if (args.is("--audio-out")) {
      o.io.audio_out = args.value();
    } else if (args.is("--kiss-in")) {
      o.io.kiss_in = args.value();
    } else if (args.is("--kiss-out")) {
      o.io.kiss_out = args.value();
    } else if (args.is("--button-at")) {
      o.button_at.push_back(args.number(0, 1e9));
    } else if (args.is("--wind") || args.is("--gust")) {
      (args.is("--wind") ? o.wind.wind_m_s : o.wind.gust_m_s) = args.number(0, 100);
    } else if (args.is("--wind-dir")) {
      o.wind.direction = args.number(0, 359.999);
    } else if (args.is("--modbus-slave")) {
      o.wind.modbus_slave = true;
    } else if (args.is("--sensor-bus")) {
      o.wind.sensor_bus = args.value();
      o.host_link.realtime = true;  // an outside device answers in wall-clock time
    } else if (args.is("--vcd")) {
      o.vcd = args.value();
    } else if (args.is("--monitor")) {
      o.io.monitor = true;
    } else {
      std::string error;
      // The argument is passed as a function, called only once the name is recognised. Fetched
      // beforehand, it would take the next word of the command line even for an unknown option.
      const sim::OptionResult r = sim::sensor_option(args.arg(), [&] { return args.value(); }, o.sensors, error);
      if (r == sim::OptionResult::Bad) {
        args.fail(error);
      } else if (r == sim::OptionResult::NotMine) {
        args.fail("unknown option " + args.arg());
      }
    }
  }
  // Rules between options are checked after the loop, so the order in which the options were typed
  // does not matter.
  if (o.wind.modbus_slave && !o.wind.sensor_bus.empty()) {
    args.fail("--modbus-slave and --sensor-bus both want the sensor bus");
  }
  const bool files = !o.io.kiss_in.empty() || !o.io.kiss_out.empty();
  // Port 0 counts as a live link: only a negative port means that none was asked for.
  const bool live = o.host_link.kiss_tcp_port >= 0 || o.host_link.kiss_pty;
  if (files && live) {
    args.fail("--kiss-in/--kiss-out cannot be combined with --kiss-tcp/--kiss-pty");
  }
  // --sensor-bus has already turned realtime on by now, so a live link beside it passes without
  // --realtime.
  if (live && !o.host_link.realtime) {
    // Without it ten virtual minutes pass in seconds: a client hardly gets a word in.
    args.fail("a live host link (--kiss-tcp, --kiss-pty) needs --realtime");
  }
  if (o.audio_at >= 0 && o.audio_in.empty()) {
    args.fail("--audio-at needs --audio-in");
  }
  std::string error;
  if (!sim::sensor_options_check(o.sensors, error)) {
    args.fail(error);
  }
  return o;
}

// Shared with the processes of every boot.
template <typename T>
T* shared(T value) {
  // Ordinary memory would be copied at the fork of a boot, and a write there would be lost when
  // that process ends. A shared mapping gives the parent and later boots the same cell. It is
  // never unmapped and lasts as long as the processes.
  void* memory = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    std::perror("velmora-sim: mmap");
    std::exit(1);
  }
  // T has to be a plain value: a pointer to heap memory inside it would mean nothing to another
  // process.
  return new (memory) T(value);
}

// Tells once, in the boot where it happens, when --audio-in starts to play.
class AudioStart : public vm::Clocked {
 public:
  AudioStart(const vm::cycles_t& start, const sim::WavFile& file) : start_(start), file_(file) {
    schedule(vm::now());
  }
  // Polls the shared start time once per virtual millisecond while it is NEVER, then prints and
  // does not schedule itself again. The printed time is start_, not `at`, so it is exact even when
  // the poll notices it up to 1 ms late.
  void on_due(vm::cycles_t at) override {
    if (start_ == vm::NEVER) {
      schedule(at + vm::ms(1));
      return;
    }
    std::printf("%10.3f s  audio-in: %s plays from here, when the receiver listens (%.1f s of audio)\n",
                vm::to_seconds(start_), file_.path().c_str(), file_.seconds());
  }

 private:
  // A reference to the shared cell, not a copy: a copy would stay NEVER and the poll would never
  // end.
  const vm::cycles_t& start_;
  const sim::WavFile& file_;
};

}  // namespace

int main(int argc, char** argv) {
  // Static, like the other variables the hooks use: the lambdas below capture nothing, and a
  // lambda without captures can still reach static locals.
  static const Options options = parse(argc, argv);
  const bool until_stopped = options.minutes < 0 && options.host_link.realtime;
  const double minutes = options.minutes < 0 ? DEFAULT_MINUTES : options.minutes;
  // One below NEVER, which elsewhere means "no time set", so that the end remains a real time. A
  // limited run of 3 minutes ends at 180 * CORE_HZ cycles.
  static const vm::cycles_t until =
      until_stopped ? vm::NEVER - 1 : static_cast<vm::cycles_t>(minutes * 60.0 * vm::CORE_HZ);

  vm::Persistent state{};
  state.last_reset = vm::ResetCause::PowerOn;
  if (options.dr2 >= 0) {
    // The registers count from 1 and the array from 0, so DR2 is element 1.
    state.bkp_dr[1] = static_cast<uint16_t>(options.dr2);
  }

  // The radio's audio, read from the file as it plays: virtual time, which
  // carries on across reboots, decides the position in it.
  static sim::WavFile audio_file;
  // Declared in order of dependence: statics are destroyed in reverse, so the meter goes before
  // the audio it measures, and the audio before its file.
  static std::unique_ptr<sim::RecordedAudio> radio_audio;
  static std::unique_ptr<sim::AudioLevelMeter> radio_meter;
  static vm::cycles_t* audio_start = nullptr;
  if (!options.audio_in.empty()) {
    std::string error;
    if (!audio_file.open(options.audio_in, error)) {
      std::fprintf(stderr, "velmora-sim: %s\n", error.c_str());
      return 1;
    }
    // Made before the first boot so that every boot's process inherits the mapping. With
    // --audio-at 2.5 it holds 2.5 * CORE_HZ from the outset; otherwise it is NEVER until the
    // receiver listens, and boots after that find the start already set and keep their place in
    // the recording.
    audio_start = shared<vm::cycles_t>(
        options.audio_at >= 0 ? static_cast<vm::cycles_t>(options.audio_at * vm::CORE_HZ) : vm::NEVER);
    radio_audio = std::make_unique<sim::RecordedAudio>(audio_file, 1.0, audio_start);
    radio_meter = std::make_unique<sim::AudioLevelMeter>(*radio_audio);
    if (options.audio_at >= 0) {
      std::printf("audio-in: %s plays from %.3f s (%.1f s of audio)\n", options.audio_in.c_str(), options.audio_at,
                  audio_file.seconds());
    }
  }
  sim::StationIoOptions io = options.io;
  io.radio_meter = radio_meter.get();
  // Opened once, ahead of all boots; the chain stops at the first that fails, leaving the later
  // ones unopened.
  if (!sim::host_link_open(options.host_link) || !sim::station_io_open(io) || !sim::wind_open(options.wind) ||
      (!options.vcd.empty() && !sim::vcd_open(options.vcd))) {
    return 1;
  }
  if (until_stopped) {
    std::printf("running until stopped (Ctrl-C)\n");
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
    devices.radio_in(sim::vcd_audio_in(radio_meter.get()));
    // Still NEVER means that no earlier boot got as far as playing, so this one has to watch for
    // the start. Once it is set, later boots skip the announcement, and a time fixed by --audio-at
    // was announced before the first boot.
    if (audio_start != nullptr && *audio_start == vm::NEVER) {
      static AudioStart announce(*audio_start, audio_file);
    }
    std::string error;
    // A wrong sensor or failure name shows up only here, since the sensor models exist only within
    // a boot. The exit ends this boot's process, and main hands its failure on as the tool's own
    // exit status.
    if (!sim::sensor_options_apply(options.sensors, devices, error)) {
      std::fprintf(stderr, "velmora-sim: %s\n", error.c_str());
      std::exit(2);
    }
    sim::host_link_boot(devices);
    sim::station_io_boot(devices);
    sim::station_log_host_link();
    sim::button_boot(options.button_at);
    sim::wind_boot(devices);
    // A run without an end is always a realtime one, so the progress display gets a real end time.
    if (!options.host_link.realtime) {
      sim::progress_boot(until);
    }
    // The subscriptions are kept in statics because locals would be destroyed when this hook
    // returns, before the boot has run.
    static std::vector<vm::Subscription> vcd = sim::vcd_boot();
    static std::vector<vm::Subscription> pin_log;
    if (!options.quiet_pins) {
      pin_log = sim::station_log_pins();
    }
    const auto at = [](long long ms) { return vm::ms(static_cast<uint64_t>(ms)); };
    // Times count from the start of the run, not of the boot. A fault at 5000 ms is set in boot 1;
    // if it resets the station and boot 2 starts at 5.1 s, the time is past and the fault is not
    // repeated. Without this test every boot would fault again. If another reset comes first, at 3
    // s, boot 2 sets the fault anew.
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
  // Runs inside the boot's process, which ends without destructors, so whatever is still buffered
  // has to be finished and flushed here.
  hooks.on_end = [](bool reset) {
    sim::host_link_end();
    sim::station_io_end();
    sim::vcd_flush();
    // The firmware's own variables, read while their process still lives: the parent has separate
    // copies that the boot never changed.
    if (options.boot_report) {
      std::printf("%10.3f s  boot record: boots=%u faults=%u fault_pc=0x%08X fault_lr=0x%08X\n",
                  vm::to_seconds(vm::now()), rte_main_boot_cycles, rte_main_hard_faults,
                  static_cast<unsigned>(rte_main_hardfault_pc), static_cast<unsigned>(rte_main_hardfault_lr));
    }
    sim::station_log_summary();
    // last_reset already holds the cause of the reset about to happen, the one the next boot
    // prints as its own.
    if (reset) {
      std::printf("%10.3f s  reset: %s\n", vm::to_seconds(vm::now()),
                  vm::reset_cause_name(vm::persistent().last_reset));
    }
  };
  const unsigned boots = vm::run_boots(until, hooks, state);
  // Closed before the failure check, so that a failed boot also leaves its files closed.
  sim::station_io_close();
  if (vm::boot_failure() != 0) {
    return vm::boot_failure();
  }
  const int sig = vm::stop_signal();
  std::printf("%10.3f s  end of run after %u boot%s%s\n", vm::to_seconds(state.now), boots, boots == 1 ? "" : "s",
              sig == 0 ? "" : sig == SIGINT ? " (stopped by SIGINT)" : " (stopped by SIGTERM)");
  // A read error does not stop the run; it is reported here and gives exit status 1, even if a
  // signal ended the run.
  if (radio_audio && radio_audio->failed()) {
    std::fprintf(stderr, "velmora-sim: %s: read error, part of the recording was not heard\n", options.audio_in.c_str());
    return 1;
  }
  // The shell's convention for signals: 130 after SIGINT (2), 143 after SIGTERM (15).
  return sig == 0 ? 0 : 128 + sig;
}
