// velmora-soak's boots: the radio channel, the host, the world about the
// station, and the log of what they see.
#include "tools/soak/world.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "aprs/ax25.h"
#include "aprs/digi.h"
#include "drivers/serial.h"
#include "devices/kiss_host.h"
#include "main.h"
#include "devices/radio_tx.h"
#include "rte_main.h"
#include "devices/station_devices.h"
#include "formats/tnc2.h"
#include "tools/cli.h"
#include "vm/usart.h"
#include "wx_handler.h"

namespace soak {

const Plan* g_plan = nullptr;
std::string g_weather_path;
int g_log = -1;

namespace {

constexpr double AMPLITUDE = 1000;
// The part of a burst's 32 preamble flags the receiver may miss (a sensor
// exchange that began just before the burst): half of it.
constexpr cycles_t PREAMBLE_GRACE = vm::ms(100);

void log_line(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  const size_t len = std::min<size_t>(static_cast<size_t>(std::max(n, 0)), sizeof line - 2);
  line[len] = '\n';
  if (::write(g_log, line, len + 1) < 0) {
    std::perror("velmora-soak: log");
    std::_Exit(1);
  }
}

// The step of the main loop the firmware is in now: the function that
// firmware_main called, on the stack of the firmware's thread.
std::string loop_step() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string step = "?", inner = "loop_pass";
  for (int i = 0; symbols != nullptr && i < n; ++i) {
    const char* open = std::strchr(symbols[i], '(');
    const char* plus = open != nullptr ? std::strchr(open, '+') : nullptr;
    if (open == nullptr || plus == nullptr || plus == open + 1) {
      continue;
    }
    const std::string mangled(open + 1, plus);
    int status = 0;
    char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    std::string plain = status == 0 && name != nullptr ? name : mangled;
    std::free(name);
    plain = plain.substr(0, plain.find('('));
    if (plain == "firmware_main") {
      step = inner;
      break;
    }
    if (plain.rfind("vm", 0) != 0 && plain.find("::") == std::string::npos) {
      inner = plain;
    } else if (plain == "vm_wait") {
      inner = "loop_pass";
    }
  }
  std::free(symbols);
  return step;
}

// The radio channel at the station's receiver: the scenario's bursts, each
// made into audio when it starts. The radio is half duplex: while the
// station keys its transmitter it hears nothing. Notes for every frame
// whether the sampling interrupt read it whole.
class Channel : public vm::AudioSource, public vm::Clocked {
 public:
  explicit Channel(const sim::RadioTx& tx) : tx_(tx) {
    const cycles_t now = vm::now();
    while (next_ < g_plan->bursts.size() && g_plan->bursts[next_].start < now) {
      ++next_;
    }
    arm();
  }

  uint16_t sample_at(cycles_t at) override {
    if (current_ >= 0 && at >= g_plan->bursts[static_cast<size_t>(current_)].end) {
      current_ = -1;
    }
    if (current_ < 0 && next_ < g_plan->bursts.size() && at >= g_plan->bursts[next_].start) {
      start(next_++, at);
    }
    if (current_ < 0) {
      return vm::AUDIO_MID_SCALE;
    }
    const RadioBurst& b = g_plan->bursts[static_cast<size_t>(current_)];
    if (at >= b.end) {
      return vm::AUDIO_MID_SCALE;
    }
    const cycles_t gap = at > last_sample_ ? at - last_sample_ : 0;
    max_gap_ = std::max(max_gap_, gap);
    if (gap > 2 * SAMPLE_CYCLES) {
      gap_at_ = std::max(gap_at_, at);
    }
    last_sample_ = at;
    if (tx_.keyed()) {
      muted_at_ = at;
      return vm::AUDIO_MID_SCALE;
    }
    const size_t k = static_cast<size_t>((at - b.start) / SAMPLE_CYCLES);
    return k < codes_.size() ? codes_[k] : vm::AUDIO_MID_SCALE;
  }

  // At each frame's end, a little after: heard whole or not, and whether the
  // mailbox was taken by an earlier frame.
  void on_due(cycles_t at) override {
    const RadioBurst& b = g_plan->bursts[static_cast<size_t>(check_burst_)];
    const uint32_t id = b.frames[check_frame_];
    const RadioFrame& f = g_plan->radio[id];
    // Sampled from early in the burst's preamble to this frame's end,
    // without a gap after it, and never drowned by the station's own carrier.
    const bool sampled = first_sample_ <= b.start + PREAMBLE_GRACE && last_sample_ + 2 * SAMPLE_CYCLES >= f.end &&
                         gap_at_ < b.start + PREAMBLE_GRACE;
    const bool muted = muted_at_ >= b.start;
    // A sensor exchange that waited its bound and went into the frame.
    const bool forced = wx_exchanges_forced != forced_at_start_;
    const char* why = sampled && !muted ? "whole" : muted ? "transmitting" : forced ? "forced" : "unsampled";
    const bool heard = std::string(why) == "whole";
    std::string step = "-";
    if (heard && !f.damaged && ax25_new_msg_rx_flag != 0 && !mailbox_holds(f.bytes)) {
      step = loop_step();
    }
    log_line("R %u %llu %s %s", id, static_cast<unsigned long long>(f.end), why, step.c_str());
    if (++check_frame_ == b.frames.size()) {
      // A burst the sampling never reached is over as well.
      next_ = std::max(next_, static_cast<size_t>(check_burst_) + 1);
      arm();
    } else {
      schedule(g_plan->radio[b.frames[check_frame_]].end + CHECK_AFTER);
    }
    (void)at;
  }

 private:
  static constexpr cycles_t CHECK_AFTER = vm::ms(4);  // the receiver's pass and the frame's delivery

  static bool mailbox_holds(const Bytes& frame) {
    return ax25_rxed_frame.raw_msg_len == static_cast<int16_t>(frame.size() + 2) &&
           std::memcmp(ax25_rxed_frame.raw_data, frame.data(), frame.size()) == 0;
  }

  void arm() {
    if (next_ < g_plan->bursts.size()) {
      check_burst_ = static_cast<long>(next_);
      check_frame_ = 0;
      schedule(g_plan->radio[g_plan->bursts[next_].frames[0]].end + CHECK_AFTER);
    }
  }

  void start(size_t index, cycles_t at) {
    current_ = static_cast<long>(index);
    const RadioBurst& b = g_plan->bursts[index];
    sim::afsk_gen::Burst burst;
    for (uint32_t id : b.frames) {
      burst.frames.push_back(g_plan->radio[id].bytes);
    }
    std::vector<bool> bits = sim::afsk_gen::hdlc_bits(burst);
    if (b.flip_bit >= 0 && static_cast<size_t>(b.flip_bit) < bits.size()) {
      bits[static_cast<size_t>(b.flip_bit)] = !bits[static_cast<size_t>(b.flip_bit)];
    }
    codes_.clear();
    for (const double v : sim::afsk_gen::modulate(bits, sim::SampledAudio::RATE, AMPLITUDE)) {
      codes_.push_back(sim::SampledAudio::code_of(v));
    }
    first_sample_ = at;
    last_sample_ = at;
    gap_at_ = 0;
    muted_at_ = 0;
    max_gap_ = 0;
    forced_at_start_ = wx_exchanges_forced;
  }

  const sim::RadioTx& tx_;
  size_t next_ = 0;
  long current_ = -1;
  std::vector<uint16_t> codes_;
  cycles_t first_sample_ = 0, last_sample_ = 0, gap_at_ = 0, muted_at_ = 0, max_gap_ = 0;
  uint16_t forced_at_start_ = 0;
  long check_burst_ = -1;
  size_t check_frame_ = 0;
};

// The host: sends the scenario's frames at their times while it is there,
// and notes every frame it receives, and whether it was there (each frame
// heard went to the digipeater as it went to the host).
class Host : public vm::Clocked {
 public:
  explicit Host(sim::KissHost& kiss)
      : received_(kiss.on_frame([](const sim::KissFrame& f) {
          log_line("H %llu %d %s", static_cast<unsigned long long>(f.at), g_plan->host_away_at(f.at) ? 1 : 0,
                   sim::tnc2_format_frame(f.data.data(), f.data.size()).c_str());
        })) {
    while (next_ < g_plan->sends.size() && g_plan->sends[next_].at < vm::now()) {
      ++next_;
    }
    if (next_ < g_plan->sends.size()) {
      schedule(g_plan->sends[next_].at);
    }
  }
  void on_due(cycles_t at) override {
    const HostSend& s = g_plan->sends[next_++];
    const bool armed = main_kiss_srl_ctx.srl_rx_state == SRL_RXING;
    for (uint32_t id : s.frames) {
      log_line("S %u %llu %d", id, static_cast<unsigned long long>(at), armed ? 1 : 0);
    }
    vm::usart1().inject(s.raw.data(), s.raw.size());
    if (next_ < g_plan->sends.size()) {
      schedule(g_plan->sends[next_].at);
    }
  }

 private:
  size_t next_ = 0;
  vm::Subscription received_;
};

// Wind, Modbus failures and power cycles at their times; the sensors'
// failures in force, as the models have them, noted as they change.
class World : public vm::Clocked {
 public:
  World(sim::StationDevices& devices, sim::ModbusSlave& slave)
      : devices_(devices), slave_(slave), boot_at_(vm::now()) {
    for (const char* name : {"ds18b20", "bme280", "dht22"}) {
      state_[name] = "";
    }
    on_due(vm::now());
  }
  void on_due(cycles_t at) override {
    for (const ResetEvent& e : g_plan->resets) {
      if (e.kind == ResetKind::PowerCycle && e.at <= at && e.at > boot_at_) {
        log_line("P %llu", static_cast<unsigned long long>(at));
        vm::reset(vm::ResetCause::PowerOn);
      }
    }
    const WindStep* w = &g_plan->wind.front();
    for (const WindStep& s : g_plan->wind) {
      if (s.at <= at) {
        w = &s;
      }
    }
    devices_.anemometer().set_wind(w->m_s, w->degrees);
    devices_.anemometer().set_gust(w->m_s * 1.5);
    slave_.set_wind(w->m_s, w->degrees);
    sim::ModbusFailure failure = sim::ModbusFailure::None;
    for (const ModbusFault& m : g_plan->modbus) {
      if (m.span.covers(at)) {
        failure = m.failure;
      }
    }
    slave_.fail(failure);
    for (auto& [name, last] : state_) {
      const sim::FaultMode f = devices_.sensor(name)->fault();
      const std::string now = f.count != 0 ? f.name + "-" + std::to_string(f.count) : f.name;
      if (now != last) {
        log_line("F %llu %s %s", static_cast<unsigned long long>(at), name.c_str(), now.c_str());
        last = now;
      }
    }
    schedule(at + STEP);
  }

 private:
  static constexpr cycles_t STEP = vm::ms(1000);
  sim::StationDevices& devices_;
  sim::ModbusSlave& slave_;
  std::map<std::string, std::string> state_;
  cycles_t boot_at_;
};

}  // namespace

void boot() {
  const cycles_t t = vm::now();
  log_line("B %llu %d", static_cast<unsigned long long>(t), static_cast<int>(vm::persistent().last_reset));
  // Each boot is a process of its own, which ends without destructors.
  static sim::StationDevices devices;
  std::string error;
  if (!devices.weather().load_csv(g_weather_path, error)) {
    std::fprintf(stderr, "velmora-soak: %s\n", error.c_str());
    std::exit(2);
  }
  for (const SensorFault& f : g_plan->faults) {
    devices.sensor(f.sensor)->fail(f.mode, f.span.from);
    devices.sensor(f.sensor)->fail("ok", f.span.to);
  }
  static sim::ModbusSlave slave(devices.sensor_bus());
  static Channel channel(devices.radio_tx());
  devices.radio_in(&channel);
  static Host host(devices.host());
  static World world(devices, slave);
  sim::progress_boot(g_plan->until);
  static vm::Subscription on_air = devices.radio_tx().on_burst([](const sim::TxBurst& b) {
    for (const sim::AirFrame& f : sim::radio_tx_decode(b)) {
      log_line("T %llu %llu %s", static_cast<unsigned long long>(b.keyed_at),
               static_cast<unsigned long long>(b.released_at), tnc2_of(f.bytes).c_str());
    }
  });
  for (const ResetEvent& e : g_plan->resets) {
    if (e.at >= t && e.kind == ResetKind::HardFault) {
      ExceptionStackFrame frame{};
      frame.pc = e.pc;
      frame.lr = 0x08000F01;
      vm::inject_hardfault(e.at, frame);
      break;
    }
  }
  for (const ResetEvent& e : g_plan->resets) {
    if (e.at >= t && e.kind == ResetKind::Stall) {
      vm::stall_thread_mode(e.at, WATCHDOG_STALL);
      break;
    }
  }
}

void boot_end(bool reset) {
  log_line("E %llu %d %u %u %u %u %u %u %u %u %u %u %u %u", static_cast<unsigned long long>(vm::now()), reset ? 1 : 0,
           static_cast<unsigned>(rte_main_boot_cycles), static_cast<unsigned>(rte_main_hard_faults),
           static_cast<unsigned>(rte_main_hardfault_pc), static_cast<unsigned>(kiss_host_no_room),
           static_cast<unsigned>(kiss_host_overrun), static_cast<unsigned>(wx_exchanges_deferred),
           static_cast<unsigned>(wx_exchanges_forced), unsigned{digi_since_boot}, unsigned{digi_dropped_duplicate},
           unsigned{digi_dropped_own}, unsigned{digi_dropped_path}, unsigned{digi_dropped_held});
}

}  // namespace soak
