// velmora-net-station: one station of a velmora-net run, the firmware of
// this build on the virtual board, boot after boot (vm::run_boots). Its
// radio is wired to the shared channel through the descriptors velmora-net
// gives it: each quantum of virtual time it is handed what its receiver
// hears and answers with what its transmitter put out, the frames it sent
// and every KISS frame it handed its host. Its host sends the traffic it
// was given, each frame at its time, as a careful host would; its power is
// cycled at the times it was given.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/kiss_host.h"
#include "devices/radio_tx.h"
#include "devices/station_devices.h"
#include "kiss/kiss_framing.h"
#include "net/net_link.h"
#include "station_config.h"
#include "vm/runner.h"

namespace {

using namespace sim::net;
using vm::cycles_t;

// What a boot leaves the next one (each boot is a process of its own): the
// quantum under way, the input it heard and what it sent so far.
struct Shared {
  uint64_t quantum;
  bool input_silent;
  uint16_t input[QUANTUM_SAMPLES];
  int16_t output[QUANTUM_SAMPLES];
  uint32_t output_filled;   // samples of `output` worked out so far
  bool output_carrier;      // PTT was on for some of them
  uint32_t traffic_handed;  // traffic frames the host has put on the line
};

Shared* g_shared = nullptr;
Start g_start;
Link& link() {
  static Link* l = new Link(STATION_IN_FD, STATION_OUT_FD);  // used until the process exits
  return *l;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "velmora-net-station: %s\n", why.c_str());
  std::_Exit(1);
}

// velmora-net has closed the link: it has stopped the run and says why.
[[noreturn]] void gone() { std::_Exit(1); }

void flush() {
  if (!link().flush()) {
    gone();
  }
}

Message receive() {
  Message m;
  if (!link().receive(m)) {
    if (link().error() != "end of stream") {
      fail("the link to velmora-net broke (" + link().error() + ")");
    }
    gone();
  }
  return m;
}

// Waits for the channel's audio of `quantum` and keeps it for the board.
void take_input(uint64_t quantum) {
  Audio a;
  if (!decode_input(receive(), a) || a.quantum != quantum) {
    fail("the channel's audio is out of step");
  }
  g_shared->quantum = quantum;
  g_shared->input_silent = a.codes.empty();
  if (!a.codes.empty()) {
    std::memcpy(g_shared->input, a.codes.data(), sizeof g_shared->input);
  }
  g_shared->output_filled = 0;
  g_shared->output_carrier = false;
}

void send_output() {
  Audio a;
  a.quantum = g_shared->quantum;
  if (g_shared->output_carrier) {
    a.levels.assign(g_shared->output, g_shared->output + QUANTUM_SAMPLES);
  }
  link().send(encode_end(a));
}

void send_burst(const sim::TxBurst& burst) {
  Air air;
  air.keyed_at = burst.keyed_at;
  air.released_at = burst.released_at;
  air.frames = sim::radio_tx_decode(burst);
  link().send(encode(air));
}

// The radio between the board and the channel: the receiver plays the
// quantum's input (nothing while the station transmits: the radio is half
// duplex); the transmitter's output is held from one DAC sample to the
// next and taken on the channel's sample grid. At the end of each quantum
// it trades the output for the next input.
class NetRadio : public vm::AudioSource, public vm::Clocked {
 public:
  explicit NetRadio(sim::RadioTx& tx)
      : tx_(tx), signal_(tx.on_signal([this](bool keyed, uint16_t code, cycles_t at) {
          advance(at);
          keyed_ = keyed;
          code_ = code;
        })) {
    schedule((g_shared->quantum + 1) * QUANTUM);
  }

  uint16_t sample_at(cycles_t at) override {
    if (tx_.keyed() || g_shared->input_silent) {
      return vm::AUDIO_MID_SCALE;
    }
    const cycles_t start = g_shared->quantum * QUANTUM;
    const cycles_t n = at > start ? (at - start) / SAMPLE_CYCLES : 0;
    return g_shared->input[n < QUANTUM_SAMPLES ? n : QUANTUM_SAMPLES - 1];
  }

  void on_due(cycles_t at) override {
    advance(at);
    send_output();
    flush();
    take_input(g_shared->quantum + 1);
    schedule(at + QUANTUM);
  }

  // Works the output out up to `t`: samples before it hear what went out before.
  void advance(cycles_t t) {
    Shared& s = *g_shared;
    const cycles_t start = s.quantum * QUANTUM;
    while (s.output_filled < QUANTUM_SAMPLES && start + s.output_filled * SAMPLE_CYCLES < t) {
      s.output[s.output_filled++] =
          keyed_ ? static_cast<int16_t>(static_cast<int>(code_) - vm::AUDIO_MID_SCALE) : NO_CARRIER;
      s.output_carrier = s.output_carrier || keyed_;
    }
  }

 private:
  sim::RadioTx& tx_;
  bool keyed_ = false;
  uint16_t code_ = 0;
  vm::Subscription signal_;
};

// The station's host: the run's traffic at its times (after a reset, what
// the host had not yet put on the line goes at once), the full-duplex
// setting at each boot, and the counters' query near the end.
class NetHost : public vm::Clocked {
 public:
  explicit NetHost(sim::KissHost& kiss)
      : kiss_(kiss),
        frames_(kiss.on_frame([](const sim::KissFrame& f) {
          link().send(encode(HostFrame{f.at, f.command, f.data}));
        })),
        handed_(kiss.on_sent([](const Bytes& raw) {
          if (raw.size() > 1 && raw[1] == KISS_CMD_DATA_PORT0) {
            ++g_shared->traffic_handed;
          }
        })) {
    if (g_start.full_duplex) {
      kiss_.send({FEND, KISS_CMD_FULLDUPLEX, 1, FEND});
    }
    next_ = g_shared->traffic_handed;
    stats_due_ = g_start.stats_at >= vm::now();
    on_due(vm::now());
  }

  void on_due(cycles_t at) override {
    for (; next_ < g_start.traffic.size() && g_start.traffic[next_].at <= at; ++next_) {
      kiss_.send(g_start.traffic[next_].kiss);
    }
    if (stats_due_ && g_start.stats_at <= at) {
      kiss_.send({FEND, KISS_CMD_SETHARDWARE, 'S', 'T', 'A', 'T', 'S', ':', FEND});
      stats_due_ = false;
    }
    cycles_t next = next_ < g_start.traffic.size() ? g_start.traffic[next_].at : vm::NEVER;
    if (stats_due_) {
      next = std::min(next, g_start.stats_at);
    }
    schedule(next);
  }

 private:
  sim::KissHost& kiss_;
  size_t next_ = 0;
  bool stats_due_ = false;
  vm::Subscription frames_;
  vm::Subscription handed_;
};

// The run's power cycles: the next one ends the boot in progress.
class PowerCycles : public vm::Clocked {
 public:
  PowerCycles() {
    for (const cycles_t t : g_start.resets) {
      if (t > vm::now()) {
        schedule(t);
        break;
      }
    }
  }
  void on_due(cycles_t) override { vm::reset(vm::ResetCause::PowerOn); }
};

NetRadio* g_radio = nullptr;
sim::StationDevices* g_devices = nullptr;

void boot() {
  link().send(encode(Boot{vm::now(), vm::reset_cause_name(vm::persistent().last_reset)}));
  // Each boot is a process of its own, which ends without destructors.
  static sim::StationDevices devices;
  static NetRadio radio(devices.radio_tx());
  static NetHost host(devices.host());
  static vm::Subscription bursts = devices.radio_tx().on_burst(send_burst);
  static PowerCycles power;
  devices.radio_in(&radio);
  g_radio = &radio;
  g_devices = &devices;
}

void boot_end(bool reset) {
  g_radio->advance(vm::now());
  const sim::RadioTx& tx = g_devices->radio_tx();
  if (tx.keyed()) {
    // A transmission cut short by a reset or the end of the run goes as far as it went.
    sim::TxBurst cut = tx.bursts().back();
    cut.released_at = vm::now();
    send_burst(cut);
  }
  if (!reset && vm::stop_signal() == 0) {
    send_output();  // the last quantum
  }
  flush();
}

}  // namespace

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 1 || ::fcntl(STATION_IN_FD, F_GETFD) < 0 || ::fcntl(STATION_OUT_FD, F_GETFD) < 0) {
    std::fprintf(stderr, "velmora-net-station: one station of a network; velmora-net starts it\n");
    return 2;
  }
  if (!decode(receive(), g_start) || g_start.boot_at % QUANTUM != 0 || g_start.until % QUANTUM != 0) {
    fail("velmora-net sent no valid start");
  }
  link().send(encode(Hello{_CALL, _SSID}));
  flush();

  void* shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    fail(std::string("mmap: ") + std::strerror(errno));
  }
  g_shared = static_cast<Shared*>(shared);
  *g_shared = Shared{};

  // Off until its power-on: it hears nothing and sends nothing.
  const uint64_t boot_quantum = g_start.boot_at / QUANTUM;
  const uint64_t quanta = g_start.until / QUANTUM;
  for (uint64_t q = 0; q < boot_quantum && q < quanta; ++q) {
    take_input(q);
    send_output();
    flush();
  }
  if (boot_quantum >= quanta) {
    return 0;
  }
  take_input(boot_quantum);

  vm::Persistent state{};
  state.last_reset = vm::ResetCause::PowerOn;
  state.now = g_start.boot_at;
  vm::BootHooks hooks;
  hooks.on_boot = boot;
  hooks.on_end = boot_end;
  vm::run_boots(g_start.until, hooks, state);
  if (vm::boot_failure() != 0) {
    return vm::boot_failure();
  }
  return vm::stop_signal() == 0 ? 0 : 128 + vm::stop_signal();
}
