// velmora-soak: the whole station with its digipeater on, for hours of
// virtual time, under a scenario drawn from a seed: radio traffic at about
// 30 % channel load (some frames via WIDE1-1, some back to back, some
// damaged), a host that sends frames, bursts, garbage and cut frames and
// goes away now and then, sensor failures and recoveries, a Modbus slave
// that falls silent or errs, changing wind and weather, power cycles, hard
// faults and stalls for the watchdog. Every boot runs in a process of its
// own (vm::run_boots); each logs what it saw to a file that this process
// reads at the end and checks against the scenario, printing one table.
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "aprs/ax25.h"
#include "aprs/digi.h"
#include "aprs/digi_dupe.h"
#include "drivers/serial.h"
#include "devices/kiss_host.h"
#include "main.h"
#include "devices/modbus_slave.h"
#include "packet_tx_handler.h"
#include "devices/radio_tx.h"
#include "rte_main.h"
#include "devices/sampled_audio.h"
#include "station_config.h"
#include "devices/station_devices.h"
#include "formats/tnc2.h"
#include "tools/cli.h"
#include "vm/runner.h"
#include "vm/usart.h"
#include "wx_handler.h"

namespace {

using vm::cycles_t;
using Bytes = std::vector<uint8_t>;
using sim::afsk_gen::Address;

constexpr cycles_t SAMPLE_CYCLES = vm::CORE_HZ / sim::SampledAudio::RATE;
constexpr int SAMPLES_PER_BIT = sim::SampledAudio::RATE / 1200;
constexpr double AMPLITUDE = 1000;
constexpr double RADIO_LOAD = 0.30;
constexpr cycles_t WATCHDOG_STALL = vm::ms(20000);  // longer than the watchdog's 13.1 s
// How long the station may take to hand a heard frame to the host or a host
// frame to the air: a scheduler run, a busy channel, a repeat.
constexpr cycles_t DELIVERY_WINDOW = vm::ms(30000);
// The part of a burst's 32 preamble flags the receiver may miss (a sensor
// exchange that began just before the burst): half of it.
constexpr cycles_t PREAMBLE_GRACE = vm::ms(100);
// From a boot's start until its sampling runs: the supplies' power-up and
// the start-up, with room.
constexpr cycles_t BOOT_DEAF = vm::ms(6000);

cycles_t seconds(double s) { return static_cast<cycles_t>(s * vm::CORE_HZ); }

// --- The scenario -------------------------------------------------------------

// What the digipeater is to do with a frame: WIDE1-1 first and unused asks
// for it; the rest is known from the scenario.
struct RadioFrame {
  Bytes bytes;  // without FCS
  std::string tnc2;
  bool damaged = false;
  bool asks = false;          // WIDE1-1 first, unused
  bool own = false;           // from the station's callsign and SSID
  bool too_many_hops = false;  // more hops than _DIGI_MAX_HOPS
  bool repeated_by_other = false;  // a used entry in its path
  uint16_t key = 0;           // the duplicate memory's key of the frame
  long copy_of = -1;          // the frame whose source, destination and information it repeats
  cycles_t end = 0;           // end of its closing flag
  Address src;
  std::vector<Address> via;
  std::string info;
};

struct RadioBurst {
  cycles_t start = 0, end = 0;
  std::vector<uint32_t> frames;  // into Plan::radio
  long flip_bit = -1;            // a bit of the line flipped (a damaged frame)
};

enum class HostKind { Valid, Garbage, Cut };

struct HostFrame {
  HostKind kind = HostKind::Valid;
  std::string tnc2;  // valid frames
};

struct HostSend {
  cycles_t at = 0;
  std::vector<uint32_t> frames;  // into Plan::host, sent back to back
  Bytes raw;
};

struct Span {
  cycles_t from = 0, to = 0;
  bool covers(cycles_t t) const { return t >= from && t < to; }
};

struct SensorFault {
  std::string sensor, mode;
  Span span;
};

struct ModbusFault {
  sim::ModbusFailure failure;
  Span span;
};

struct WindStep {
  cycles_t at = 0;
  double m_s = 0, degrees = 0;
};

enum class ResetKind { PowerCycle, HardFault, Stall };
const char* reset_kind_name(ResetKind k) {
  switch (k) {
    case ResetKind::PowerCycle:
      return "power cycle";
    case ResetKind::HardFault:
      return "hard fault";
    case ResetKind::Stall:
      return "stall";
  }
  return "?";
}

struct ResetEvent {
  cycles_t at = 0;
  ResetKind kind = ResetKind::PowerCycle;
  uint32_t pc = 0;  // hard faults
};

struct Plan {
  cycles_t until = 0;
  std::vector<RadioFrame> radio;
  std::vector<RadioBurst> bursts;
  std::vector<HostFrame> host;
  std::vector<HostSend> sends;
  std::vector<Span> host_away;
  std::vector<SensorFault> faults;
  std::vector<ModbusFault> modbus;
  std::vector<WindStep> wind;
  std::vector<ResetEvent> resets;
  std::string weather_csv;
  bool host_away_at(cycles_t t) const {
    return std::any_of(host_away.begin(), host_away.end(), [t](const Span& s) { return s.covers(t); });
  }
};

class Random {
 public:
  explicit Random(uint64_t seed) : g_(seed) {}
  double uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(g_() >> 11) * 0x1.0p-53); }
  int integer(int lo, int hi) { return lo + static_cast<int>(g_() % static_cast<uint64_t>(hi - lo + 1)); }
  bool chance(double p) { return uniform(0, 1) < p; }
  double exponential(double mean) { return -mean * std::log(1.0 - uniform(0, 0.999999)); }
  std::string call() {
    std::string c = "QX";
    c += static_cast<char>('0' + integer(0, 9));
    for (int i = 0, n = integer(1, 3); i < n; ++i) {
      c += static_cast<char>('A' + integer(0, 25));
    }
    return c;
  }
  std::string text(int n) {
    static const char CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,/-=!#";
    std::string s;
    for (int i = 0; i < n; ++i) {
      s += CHARS[integer(0, static_cast<int>(sizeof CHARS) - 2)];
    }
    return s;
  }

 private:
  std::mt19937_64 g_;
};

std::string tnc2_of(const Bytes& frame) { return sim::tnc2_format_frame(frame.data(), frame.size()); }

AX25Call call_of(const Address& a) {
  AX25Call c{};
  std::strncpy(c.call, a.call.c_str(), sizeof c.call);
  c.ssid = a.ssid;
  return c;
}

// A frame heard once more later: its sender again, another digipeater's
// repeat of it, or the sender's frame after only another digipeater's
// repeat of it was heard. Retries soon come inside the duplicate memory's
// window, late ones well outside it.
enum class CopyKind { Retry, ByOther, Original };
struct Copy {
  cycles_t due = 0;
  uint32_t of = 0;
  CopyKind kind = CopyKind::Retry;
};

void make_radio(Plan& p, Random& r) {
  const Address wide1{"WIDE1", 1}, wide1_used{"WIDE1", 0, true}, other_digi{"QX7DIG", 0, true};
  // Each copy of a frame ends in other blanks, which the memory ignores, so
  // that every frame on the channel has a TNC2 form of its own.
  const char* const blanks[] = {" ", "\r", "  ", "\r\n", " \r", "\n"};
  std::vector<Copy> copies;
  std::vector<unsigned> copies_of;  // per frame
  cycles_t t = seconds(r.uniform(5, 20));
  while (t < p.until) {
    RadioBurst b;
    sim::afsk_gen::Burst burst;
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& c) { return a.due < c.due; });
    const bool copy_now = !copies.empty() && copies.front().due <= t;
    const int n = copy_now ? 1 : r.chance(0.2) ? r.integer(2, 3) : 1;
    for (int i = 0; i < n; ++i) {
      RadioFrame f;
      const uint32_t id = static_cast<uint32_t>(p.radio.size());
      Address dst{"APRS"}, src;
      std::vector<Address> via;
      std::string info;
      if (copy_now) {
        const Copy c = copies.front();
        copies.erase(copies.begin());
        const RadioFrame& o = p.radio[c.of];
        src = o.src;
        via = o.via;
        info = o.info + blanks[copies_of[c.of]++ % (sizeof blanks / sizeof blanks[0])];
        if (c.kind == CopyKind::ByOther) {
          via.erase(via.begin());
          via.insert(via.begin(), {other_digi, wide1_used});
        } else if (c.kind == CopyKind::Original) {
          via.erase(via.begin(), via.begin() + 2);
          via.insert(via.begin(), wide1);
        }
        f.copy_of = c.of;
        f.own = o.own;
        f.too_many_hops = o.too_many_hops;
      } else {
        const double path = r.uniform(0, 1);
        if (path < 0.25) {
          via = {wide1};
        } else if (path < 0.32) {
          via = {wide1, {"WIDE2", 1}};
        } else if (path < 0.38) {
          via = {wide1, {"WIDE2", 2}};
        } else if (path < 0.40) {
          via = {wide1, {"WIDE3", 3}};
          f.too_many_hops = true;
        } else if (path < 0.6) {
          via = {{"WIDE2", 2}};
        }
        const bool asks = path < 0.40;
        f.own = asks && r.chance(0.02);
        src = f.own ? Address{_CALL, _SSID} : Address{r.call(), static_cast<uint8_t>(r.integer(0, 15))};
        info = "soak r" + std::to_string(id) + " " + r.text(r.integer(10, 80));
        if (asks && !f.own && r.chance(0.15)) {
          const double kind = r.uniform(0, 1);
          if (kind < 0.4) {
            copies.push_back({t + seconds(r.uniform(3, 22)), id, CopyKind::Retry});
          } else if (kind < 0.6) {
            copies.push_back({t + seconds(r.uniform(40, 90)), id, CopyKind::Retry});
          } else if (kind < 0.8) {
            copies.push_back({t + seconds(r.uniform(1, 5)), id, CopyKind::ByOther});
          } else {
            // Only another digipeater's repeat is heard here, then the
            // sender's next try.
            via.erase(via.begin());
            via.insert(via.begin(), {other_digi, wide1_used});
            copies.push_back({t + seconds(r.uniform(3, 22)), id, CopyKind::Original});
          }
        }
      }
      f.asks = !via.empty() && via[0].call == "WIDE1" && via[0].ssid == 1 && !via[0].repeated;
      f.repeated_by_other = std::any_of(via.begin(), via.end(), [](const Address& a) { return a.repeated; });
      const AX25Call d = call_of(dst), sc = call_of(src);
      f.key = digi_dupe_key(&d, &sc, reinterpret_cast<const uint8_t*>(info.data()), static_cast<uint16_t>(info.size()));
      f.bytes = sim::afsk_gen::ui_frame(dst, src, via, info);
      f.tnc2 = tnc2_of(f.bytes);
      burst.frames.push_back(f.bytes);
      // The closing flag of this frame: the bits of the burst cut after it.
      sim::afsk_gen::Burst upto = burst;
      upto.trailer_flags = 1;
      f.end = t + static_cast<cycles_t>(sim::afsk_gen::hdlc_bits(upto).size()) * SAMPLES_PER_BIT * SAMPLE_CYCLES;
      f.src = src;
      f.via = via;
      f.info = info;
      b.frames.push_back(id);
      p.radio.push_back(f);
      copies_of.push_back(0);
    }
    const std::vector<bool> bits = sim::afsk_gen::hdlc_bits(burst);
    if (r.chance(0.1)) {
      // One bit inside one frame, past the preamble: that frame's FCS fails.
      const size_t k = static_cast<size_t>(r.integer(0, n - 1));
      RadioFrame& f = p.radio[b.frames[k]];
      const long end_bit = static_cast<long>((f.end - t) / (SAMPLES_PER_BIT * SAMPLE_CYCLES)) - 8;
      const long start_bit = k == 0 ? burst.preamble_flags * 8 + 8
                                    : static_cast<long>((p.radio[b.frames[k - 1]].end - t) / (SAMPLES_PER_BIT * SAMPLE_CYCLES));
      b.flip_bit = start_bit + 16 + static_cast<long>(r.uniform(0, 1) * static_cast<double>(end_bit - start_bit - 32));
      f.damaged = true;
    }
    b.start = t;
    b.end = t + static_cast<cycles_t>(bits.size()) * SAMPLES_PER_BIT * SAMPLE_CYCLES;
    p.bursts.push_back(b);
    const double air = vm::to_seconds(b.end - b.start);
    t = b.end + seconds(0.05 + r.exponential(air * (1 - RADIO_LOAD) / RADIO_LOAD));
  }
}

void make_host(Plan& p, Random& r) {
  // Away now and then, for up to two minutes.
  for (cycles_t t = seconds(r.exponential(1800)); t < p.until; t += seconds(600 + r.exponential(1800))) {
    const cycles_t len = seconds(r.uniform(10, 120));
    p.host_away.push_back({t, t + len});
    t += len;
  }
  cycles_t t = seconds(r.uniform(10, 30));
  while (t < p.until) {
    if (!p.host_away_at(t)) {
      HostSend s;
      s.at = t;
      const int n = r.chance(0.2) ? r.integer(2, 3) : 1;
      for (int i = 0; i < n; ++i) {
        const uint32_t id = static_cast<uint32_t>(p.host.size());
        HostFrame h;
        const double kind = r.uniform(0, 1);
        if (kind < 0.08) {
          h.kind = HostKind::Garbage;
          s.raw.push_back(static_cast<uint8_t>(r.integer(1, 0xBF)));
          for (int j = 0, m = r.integer(1, 40); j < m; ++j) {
            s.raw.push_back(static_cast<uint8_t>(r.integer(1, 0xBF)));
          }
        } else {
          std::string info = "soak h" + std::to_string(id) + " " + r.text(r.integer(5, 60));
          if (r.chance(0.2)) {
            info += "\xC0\xDB";  // bytes the KISS framing escapes
          }
          const std::vector<Address> via = r.chance(0.5) ? std::vector<Address>{{"WIDE2", 1}} : std::vector<Address>{};
          const Bytes frame = sim::afsk_gen::ui_frame({"APRS"}, {"QX9HST", static_cast<uint8_t>(r.integer(0, 15))}, via, info);
          Bytes k = sim::kiss_wrap(frame);
          if (kind < 0.13) {
            // Cut inside the address field: the next FEND closes a frame
            // without the shape of one.
            h.kind = HostKind::Cut;
            k.resize(static_cast<size_t>(r.integer(3, 12)));
          } else {
            h.tnc2 = tnc2_of(frame);
          }
          s.raw.insert(s.raw.end(), k.begin(), k.end());
        }
        s.frames.push_back(id);
        p.host.push_back(h);
      }
      s.raw.push_back(0xC0);  // closes a garbage or cut tail
      p.sends.push_back(s);
    }
    t += seconds(r.exponential(40));
  }
}

void make_sensors(Plan& p, Random& r) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> sensors{
      {"ds18b20", {"absent", "stuck-low", "crc", "power-on-85"}},
      {"bme280", {"nack", "bus-low", "zero-divisor"}},
      {"dht22", {"silent", "stop-after-N", "bad-checksum"}}};
  for (const auto& [name, modes] : sensors) {
    size_t next = static_cast<size_t>(r.integer(0, static_cast<int>(modes.size()) - 1));
    for (cycles_t t = seconds(r.uniform(600, 2400)); t < p.until;) {
      std::string mode = modes[next++ % modes.size()];
      if (mode == "stop-after-N") {
        mode = "stop-after-" + std::to_string(r.integer(1, 39));
      }
      const cycles_t len = seconds(r.uniform(900, 2400));
      p.faults.push_back({name, mode, {t, t + len}});
      t += len + seconds(r.uniform(900, 3600));
    }
  }
  for (cycles_t t = seconds(r.uniform(300, 1800)); t < p.until;) {
    const sim::ModbusFailure kinds[] = {sim::ModbusFailure::Silent, sim::ModbusFailure::Exception,
                                        sim::ModbusFailure::CorruptCrc, sim::ModbusFailure::StrayByte,
                                        sim::ModbusFailure::Slow};
    const cycles_t len = seconds(r.uniform(60, 600));
    p.modbus.push_back({kinds[r.integer(0, 4)], {t, t + len}});
    t += len + seconds(r.uniform(600, 2400));
  }
  double m_s = 3, deg = 200;
  for (cycles_t t = 0; t < p.until; t += seconds(r.uniform(120, 900))) {
    m_s = std::clamp(m_s + r.uniform(-2, 2), 0.0, 15.0);
    deg = std::fmod(deg + r.uniform(-40, 40) + 360, 360);
    p.wind.push_back({t, m_s, deg});
  }
  std::ostringstream csv;
  double c = 12, hpa = 1012, pct = 60;
  for (double s = 0; s < vm::to_seconds(p.until) + 1800; s += 1800) {
    csv << s << ',' << c << ',' << hpa << ',' << pct << '\n';
    c = std::clamp(c + r.uniform(-1.5, 1.5), -20.0, 40.0);
    hpa = std::clamp(hpa + r.uniform(-1.5, 1.5), 970.0, 1040.0);
    pct = std::clamp(pct + r.uniform(-6, 6), 10.0, 99.0);
  }
  p.weather_csv = csv.str();
}

void make_resets(Plan& p, Random& r) {
  // One of each in the first hour, then one every hour or two.
  std::vector<ResetKind> first{ResetKind::PowerCycle, ResetKind::HardFault, ResetKind::Stall};
  std::shuffle(first.begin(), first.end(), std::mt19937(static_cast<uint32_t>(r.integer(0, 1 << 30))));
  std::vector<ResetEvent> events;
  for (size_t i = 0; i < first.size(); ++i) {
    events.push_back({seconds(840 + 900 * static_cast<double>(i) + r.uniform(0, 240)), first[i]});
  }
  for (cycles_t t = seconds(3600 + r.uniform(1800, 5400)); t < p.until; t += seconds(r.uniform(2400, 7200))) {
    events.push_back({t, static_cast<ResetKind>(r.integer(0, 2))});
  }
  for (ResetEvent& e : events) {
    if (e.at + seconds(60) < p.until) {
      e.pc = 0x08001000u + 4u * static_cast<uint32_t>(p.resets.size());
      p.resets.push_back(e);
    }
  }
}

Plan make_plan(double hours, uint64_t seed) {
  Plan p;
  p.until = seconds(hours * 3600);
  Random r(seed);
  make_radio(p, r);
  make_host(p, r);
  make_sensors(p, r);
  make_resets(p, r);
  return p;
}

// --- One boot: the devices, the stimuli and what they see ----------------------

const Plan* g_plan = nullptr;
std::string g_weather_path;
int g_log = -1;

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

// --- The checks ----------------------------------------------------------------

struct Boot {
  cycles_t start = 0, end = 0;
  int cause = 0;  // vm::ResetCause
  bool ended_by_reset = false;
  unsigned boot_cycles = 0, hard_faults = 0, fault_pc = 0, no_room = 0, overrun = 0;
  unsigned exchanges_deferred = 0, exchanges_forced = 0, repeated = 0;
  unsigned dropped[4] = {};  // the digipeater's counters of frames not repeated, per DigiReason
};

enum DigiReason { DIGI_DUPLICATE, DIGI_OWN, DIGI_PATH, DIGI_HELD, DIGI_REASONS };

struct Seen {
  std::vector<Boot> boots;
  std::vector<std::pair<cycles_t, std::string>> to_host;  // at, tnc2, while the host was there
  std::vector<std::pair<cycles_t, std::string>> offered;  // every frame the station sent the host
  struct Air {
    cycles_t keyed, released;
    std::string tnc2;
  };
  std::vector<Air> on_air;
  struct Heard {
    cycles_t end;
    std::string why, step;
  };
  std::map<uint32_t, Heard> heard;
  std::map<uint32_t, std::pair<cycles_t, bool>> sent;  // host frame id: at, armed
  std::map<std::string, std::vector<std::pair<cycles_t, std::string>>> sensor_state;
};

Seen read_log(const std::string& path) {
  Seen s;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    char kind = 0;
    l >> kind;
    auto rest = [&] {
      std::string r;
      std::getline(l, r);
      return r.empty() ? r : r.substr(1);
    };
    if (kind == 'B') {
      Boot b;
      l >> b.start >> b.cause;
      s.boots.push_back(b);
    } else if (kind == 'E' && !s.boots.empty()) {
      Boot& b = s.boots.back();
      int reset = 0;
      l >> b.end >> reset >> b.boot_cycles >> b.hard_faults >> b.fault_pc >> b.no_room >> b.overrun >>
          b.exchanges_deferred >> b.exchanges_forced >> b.repeated;
      for (unsigned& d : b.dropped) {
        l >> d;
      }
      b.ended_by_reset = reset != 0;
    } else if (kind == 'H') {
      cycles_t at = 0;
      int away = 0;
      l >> at >> away;
      const std::string tnc2 = rest();
      if (away == 0) {
        s.to_host.emplace_back(at, tnc2);
      }
      s.offered.emplace_back(at, tnc2);
    } else if (kind == 'T') {
      Seen::Air a;
      l >> a.keyed >> a.released;
      a.tnc2 = rest();
      s.on_air.push_back(a);
    } else if (kind == 'R') {
      uint32_t id = 0;
      Seen::Heard h;
      l >> id >> h.end >> h.why >> h.step;
      s.heard[id] = h;
    } else if (kind == 'S') {
      uint32_t id = 0;
      cycles_t at = 0;
      int armed = 0;
      l >> id >> at >> armed;
      s.sent[id] = {at, armed != 0};
    } else if (kind == 'F') {
      cycles_t at = 0;
      std::string name, mode;
      l >> at >> name >> mode;
      s.sensor_state[name].emplace_back(at, mode);
    }
  }
  return s;
}

struct Row {
  std::string check, expected, seen;
  bool pass;
};

class Table {
 public:
  void check(const std::string& what, const std::string& expected, const std::string& seen, bool pass) {
    rows_.push_back({what, expected, seen, pass});
  }
  void count(const std::string& what, long expected, long seen) {
    check(what, std::to_string(expected), std::to_string(seen), expected == seen);
  }
  void note(const std::string& what, long seen) { check(what, "-", std::to_string(seen), true); }
  bool print() const {
    size_t w0 = 5, w1 = 8, w2 = 4;
    for (const Row& r : rows_) {
      w0 = std::max(w0, r.check.size());
      w1 = std::max(w1, r.expected.size());
      w2 = std::max(w2, r.seen.size());
    }
    std::printf("%-*s  %*s  %*s  %s\n", static_cast<int>(w0), "check", static_cast<int>(w1), "expected",
                static_cast<int>(w2), "seen", "result");
    bool ok = true;
    for (const Row& r : rows_) {
      std::printf("%-*s  %*s  %*s  %s\n", static_cast<int>(w0), r.check.c_str(), static_cast<int>(w1),
                  r.expected.c_str(), static_cast<int>(w2), r.seen.c_str(), r.pass ? "pass" : "FAIL");
      ok = ok && r.pass;
    }
    return ok;
  }

 private:
  std::vector<Row> rows_;
};

bool reset_between(const Seen& s, cycles_t from, cycles_t to) {
  return std::any_of(s.boots.begin(), s.boots.end(), [&](const Boot& b) { return b.ended_by_reset && b.end >= from && b.end < to; });
}

std::string source_of(const std::string& tnc2) { return tnc2.substr(0, tnc2.find('>')); }
std::string info_of(const std::string& tnc2) {
  const size_t colon = tnc2.find(':');
  return colon == std::string::npos ? "" : tnc2.substr(colon + 1);
}
// The scenario's id token at the start of an information field ("soak r12 ").
std::string token_of(const std::string& info) { return info.substr(0, info.find(' ', 5) + 1); }

void check_resets(const Plan& p, const Seen& s, Table& t) {
  // Each boot after the first ends at a planned reset; the cause and the
  // record of the next boot follow from it.
  long watchdog = 0, stalls = 0, unexplained = 0, record_ok = 0, cause_ok = 0;
  unsigned faults = 0;
  for (const ResetEvent& e : p.resets) {
    stalls += e.kind == ResetKind::Stall ? 1 : 0;
  }
  for (size_t i = 0; i < s.boots.size(); ++i) {
    const Boot& b = s.boots[i];
    watchdog += b.cause == static_cast<int>(vm::ResetCause::Watchdog) ? 1 : 0;
    const ResetEvent* cause = nullptr;
    if (i > 0) {
      for (const ResetEvent& e : p.resets) {
        const cycles_t reach = e.kind == ResetKind::Stall ? WATCHDOG_STALL : vm::ms(1100);
        if (b.start >= e.at && b.start <= e.at + reach) {
          cause = &e;
        }
      }
      if (cause == nullptr) {
        ++unexplained;
      }
    }
    const vm::ResetCause want = cause == nullptr               ? vm::ResetCause::PowerOn
                                : cause->kind == ResetKind::Stall     ? vm::ResetCause::Watchdog
                                : cause->kind == ResetKind::HardFault ? vm::ResetCause::Software
                                                                      : vm::ResetCause::PowerOn;
    cause_ok += b.cause == static_cast<int>(want) ? 1 : 0;
    const bool faulted = cause != nullptr && cause->kind == ResetKind::HardFault;
    faults += faulted ? 1 : 0;
    const unsigned pc = faulted ? cause->pc : 0;
    if (b.boot_cycles == ((i + 1) & 0xFFu) && b.hard_faults == (faults & 0xFFu) && b.fault_pc == pc) {
      ++record_ok;
    }
  }
  const long boots = static_cast<long>(s.boots.size());
  t.count("boots (planned resets + 1)", static_cast<long>(p.resets.size()) + 1, boots);
  t.count("resets not planned (hang, fault)", 0, unexplained);
  t.count("watchdog resets (injected stalls)", stalls, watchdog);
  t.count("reset cause as injected", boots, cause_ok);
  t.count("boot and fault record as injected", boots, record_ok);
}

void check_host_frames(const Plan& p, const Seen& s, Table& t) {
  std::map<std::string, std::vector<const Seen::Air*>> aired;  // by token
  for (const Seen::Air& a : s.on_air) {
    const std::string info = info_of(a.tnc2);
    if (info.rfind("soak h", 0) == 0) {
      aired[token_of(info)].push_back(&a);
    }
  }
  long valid = 0, once = 0, twice = 0, corrupt = 0, unarmed = 0, reset = 0, at_end = 0, lost = 0, bad_aired = 0;
  for (const auto& [id, sent] : s.sent) {
    const HostFrame& h = p.host[id];
    const std::string info = h.kind == HostKind::Valid ? info_of(h.tnc2) : "soak h" + std::to_string(id) + " ";
    const auto it = aired.find(token_of(info.empty() ? "soak h" + std::to_string(id) + " " : info));
    const size_t n = it == aired.end() ? 0 : it->second.size();
    if (h.kind != HostKind::Valid) {
      bad_aired += static_cast<long>(n);
      continue;
    }
    ++valid;
    if (n == 1 && it->second.front()->tnc2 != h.tnc2) {
      ++corrupt;
    } else if (n == 1) {
      ++once;
    } else if (n > 1) {
      ++twice;
    } else if (!sent.second) {
      ++unarmed;
    } else if (reset_between(s, sent.first, sent.first + DELIVERY_WINDOW)) {
      ++reset;
    } else if (sent.first + DELIVERY_WINDOW > p.until) {
      ++at_end;
    } else {
      ++lost;
    }
  }
  t.note("host frames valid, sent", valid);
  t.count("  on air exactly once, whole", valid - unarmed - reset - at_end, once);
  t.note("  sent before the reception was armed (booting)", unarmed);
  t.note("  lost to a reset before going on air", reset);
  t.note("  still queued at the end of the run", at_end);
  t.count("  lost (LOSS)", 0, lost);
  t.count("  on air more than once", 0, twice);
  t.count("  on air corrupted", 0, corrupt);
  t.count("host garbage and cut frames on air", 0, bad_aired);
  long no_room = 0, overrun = 0;
  for (const Boot& b : s.boots) {
    no_room += b.no_room;
    overrun += b.overrun;
  }
  t.count("host frames refused for want of room", 0, no_room);
  t.count("host frames lost to a receive overrun", 0, overrun);
}

bool stalled(const Plan& p, cycles_t t) {
  return std::any_of(p.resets.begin(), p.resets.end(), [t](const ResetEvent& e) {
    return e.kind == ResetKind::Stall && t >= e.at && t < e.at + WATCHDOG_STALL;
  });
}

void check_radio_frames(const Plan& p, const Seen& s, Table& t) {
  std::map<std::string, long> at_host;  // by TNC2 form, each radio frame's own
  std::map<std::string, long> on_channel;
  for (const RadioFrame& f : p.radio) {
    ++on_channel[f.tnc2];
  }
  long corrupt = 0;
  for (const auto& [at, tnc2] : s.to_host) {
    if (info_of(tnc2).rfind("soak r", 0) == 0) {
      ++at_host[tnc2];
      corrupt += on_channel.count(tnc2) == 0 ? 1 : 0;
    }
  }
  long whole = 0, once = 0, twice = 0, away = 0, reset = 0, at_end = 0, busy = 0, lost = 0, stall = 0;
  long unsampled = 0, booting = 0, forced = 0, transmitting = 0, damaged = 0, damaged_to_host = 0,
       unheard_to_host = 0;
  std::map<std::string, long> busy_where;
  std::map<uint32_t, cycles_t> burst_start;
  for (const RadioBurst& b : p.bursts) {
    for (uint32_t id : b.frames) {
      burst_start[id] = b.start;
    }
  }
  // Not sampled because the station was starting: a boot began shortly
  // before the burst or during it.
  const auto in_boot = [&](cycles_t from, cycles_t to) {
    return std::any_of(s.boots.begin(), s.boots.end(),
                       [&](const Boot& b) { return b.start + BOOT_DEAF > from && b.start <= to; });
  };
  for (const auto& [id, h] : s.heard) {
    const RadioFrame& f = p.radio[id];
    const auto it = at_host.find(f.tnc2);
    const long n = it == at_host.end() ? 0 : it->second;
    if (f.damaged) {
      ++damaged;
      damaged_to_host += n;
      continue;
    }
    if (h.why != "whole") {
      if (h.why == "transmitting") {
        ++transmitting;
      } else if (h.why == "forced") {
        ++forced;
      } else if (in_boot(burst_start[id], h.end)) {
        ++booting;
      } else {
        ++unsampled;
      }
      unheard_to_host += n > 1 ? n - 1 : 0;
      continue;
    }
    ++whole;
    if (n == 1) {
      ++once;
    } else if (n > 1) {
      ++twice;
    } else if (p.host_away_at(h.end) || p.host_away_at(h.end + DELIVERY_WINDOW)) {
      ++away;
    } else if (h.step != "-" && stalled(p, h.end)) {
      ++stall;
    } else if (h.step != "-") {
      ++busy;
      ++busy_where[h.step];
    } else if (reset_between(s, h.end - vm::ms(100), h.end + DELIVERY_WINDOW)) {
      ++reset;
    } else if (h.end + DELIVERY_WINDOW > p.until) {
      ++at_end;
    } else {
      ++lost;
    }
  }
  t.note("radio frames on the channel", static_cast<long>(p.radio.size()));
  t.note("  damaged on purpose", damaged);
  t.count("    damaged, at the host", 0, damaged_to_host);
  t.note("  not heard whole: the station starting", booting);
  t.note("  not heard whole: the station transmitting", transmitting);
  t.note("  not heard whole: a sensor exchange that waited its bound", forced);
  t.count("  not heard whole: sampling off otherwise (LOSS)", 0, unsampled);
  t.note("  heard whole", whole);
  t.count("    at the host exactly once, whole", whole - away - reset - at_end - stall - busy, once);
  t.note("    host away when the frame came", away);
  t.note("    lost to a reset", reset);
  t.note("    still waiting at the end of the run", at_end);
  t.note("    dropped: mailbox full, loop stalled on purpose", stall);
  t.count("    dropped: mailbox full, loop busy (LOSS)", 0, busy);
  for (const auto& [where, k] : busy_where) {
    t.note("      in " + where, k);
  }
  t.count("    lost otherwise (LOSS)", 0, lost);
  t.count("    at the host more than once", 0, twice + unheard_to_host);
  t.count("    at the host corrupted", 0, corrupt);
  long deferred_total = 0, forced_total = 0;
  for (const Boot& b : s.boots) {
    deferred_total += b.exchanges_deferred;
    forced_total += b.exchanges_forced;
  }
  t.note("sensor exchanges that waited for a quiet channel", deferred_total);
  t.note("  of them gone at the bound (counted by the station)", forced_total);
}

// The station's name in a TNC2 path.
std::string own_name() { return std::string(_CALL) + (_SSID != 0 ? "-" + std::to_string(_SSID) : ""); }

std::string tnc2_name(const Address& a) { return a.call + (a.ssid != 0 ? "-" + std::to_string(a.ssid) : ""); }

// The repeat of a frame that asked for WIDE1-1, as the path rule makes it.
std::string repeat_of(const RadioFrame& f) {
  std::string path = own_name() + ",WIDE1*";
  if (_DIGI_PATH_RULE == DIGI_PATH_FILL_IN) {
    for (size_t i = 1; i < f.via.size(); ++i) {
      path += "," + tnc2_name(f.via[i]);
    }
  } else if (f.via.size() >= 2) {
    path += ",WIDE2-1";
  }
  return f.tnc2.substr(0, f.tnc2.find(',') + 1) + path + f.tnc2.substr(f.tnc2.find(':'));
}

// Entries of the path the station sends a frame that asked for WIDE1-1 with.
size_t repeat_path_len(const RadioFrame& f) {
  return _DIGI_PATH_RULE == DIGI_PATH_FILL_IN ? 3 + f.via.size() : f.via.size() >= 2 ? 5 : 4;
}

// Whether the frame fits the digipeater's store beside the one waiting, and
// fits the transmit queue whatever its bytes.
bool fits_beside(const RadioFrame& waiting, const RadioFrame& f) {
  const size_t path = repeat_path_len(f) * sizeof(AX25Call);
  return waiting.info.size() + path + f.info.size() <= DIGI_MAX_INFO_LEN &&
         2 + 2 * (path + 4 + f.info.size()) < CONFIG_AFSK_TX_BUFLEN;
}

// What the digipeater did with every frame it was offered: a frame that
// asked for WIDE1-1 is repeated, or counted under one reason, the one the
// scenario says. Repeats are told apart frame by frame (each frame on the
// channel has an information field of its own); the counters, boot by boot.
// The duplicate memory is followed as the station keeps it: the repeats at
// the time they went on air, the frames heard repeated by another station
// when they came, each for its window, the oldest forgotten first when it
// is full; a frame that comes while a repeat waits is taken as the next one
// if it fits beside it, and held otherwise or when a next one waits too.
void check_digipeater(const Plan& p, const Seen& s, Table& t) {
  std::map<std::string, uint32_t> by_tnc2;  // each frame's own TNC2 form
  std::map<std::string, uint32_t> by_info;  // and information field
  for (uint32_t id = 0; id < p.radio.size(); ++id) {
    by_tnc2[p.radio[id].tnc2] = id;
    by_info[info_of(p.radio[id].tnc2)] = id;
  }
  std::map<uint32_t, std::vector<const Seen::Air*>> repeats;
  long repeats_of_no_frame = 0;
  for (const Seen::Air& a : s.on_air) {
    const std::string info = info_of(a.tnc2);
    if (info.rfind("soak r", 0) == 0) {
      const auto it = by_info.find(info);
      if (it == by_info.end()) {
        ++repeats_of_no_frame;
      } else {
        repeats[it->second].push_back(&a);
      }
    }
  }
  const char* const reason_names[] = {"duplicates", "own frames", "path rule", "held"};
  std::set<uint32_t> offered_ids;
  long asked = 0, expected_repeats = 0, repeated = 0, repeated_as_rule = 0, twice = 0, not_repeated = 0,
       repeated_wrongly = 0, pending = 0, wrong = 0, false_matches = 0, dup_by_other = 0, counted_repeats = 0,
       repeats_on_air = 0, cut = 0, boots_off = 0;
  long expected[DIGI_REASONS] = {}, counted[DIGI_REASONS] = {};
  const cycles_t window = vm::ms(_DIGI_DUPE_SECONDS * 1000u + 1000u);  // the stamps' resolution: 0.7 to 1.7 s more
  for (const Boot& b : s.boots) {
    struct Entry {
      cycles_t at;
      uint16_t key;
      uint32_t id;
      bool by_other;  // heard repeated by another station, not repeated here
    };
    struct Event {
      cycles_t at;
      uint32_t id;
      bool offered;  // or a repeat going on air
    };
    std::vector<Event> events;
    for (const auto& [at, tnc2] : s.offered) {
      const auto it = by_tnc2.find(tnc2);
      if (at >= b.start && at < b.end && it != by_tnc2.end()) {
        events.push_back({p.radio[it->second].end, it->second, true});
      }
    }
    for (const auto& [id, list] : repeats) {
      for (const Seen::Air* a : list) {
        if (a->keyed >= b.start && a->keyed < b.end) {
          events.push_back({a->keyed, id, false});
          ++repeats_on_air;
        }
      }
    }
    std::sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.at < y.at; });
    counted_repeats += b.repeated;
    std::vector<Entry> memory;
    std::vector<Entry> taken;  // repeats not yet on air: until when
    const auto root = [&](uint32_t id) { return p.radio[id].copy_of >= 0 ? static_cast<uint32_t>(p.radio[id].copy_of) : id; };
    long boot_expected[DIGI_REASONS] = {};
    for (const Event& e : events) {
      const RadioFrame& f = p.radio[e.id];
      if (!e.offered) {
        memory.push_back({e.at, f.key, e.id, false});
        continue;
      }
      offered_ids.insert(e.id);
      std::erase_if(memory, [&](const Entry& m) { return e.at - m.at >= window; });
      while (memory.size() > DIGI_DUPE_ENTRIES) {
        memory.erase(memory.begin());
      }
      std::erase_if(taken, [&](const Entry& m) { return m.at <= e.at; });
      const Entry* remembered = nullptr;
      for (const std::vector<Entry>* list : {&memory, &taken}) {
        for (const Entry& m : *list) {
          remembered = remembered == nullptr && m.key == f.key ? &m : remembered;
        }
      }
      const long remembered_root = remembered != nullptr ? static_cast<long>(root(remembered->id)) : -1;
      const bool remembered_by_other = remembered != nullptr && remembered->by_other;
      if (f.repeated_by_other && _DIGI_DUPE_SECONDS != 0) {
        memory.push_back({e.at, f.key, e.id, true});
      }
      if (!f.asks) {
        continue;
      }
      ++asked;
      int want = DIGI_REASONS;  // repeated
      if (f.own) {
        want = DIGI_OWN;
      } else if (remembered_root >= 0 && _DIGI_DUPE_SECONDS != 0) {
        want = DIGI_DUPLICATE;
        false_matches += remembered_root != static_cast<long>(root(e.id)) ? 1 : 0;
        dup_by_other += remembered_by_other ? 1 : 0;
      } else if (f.too_many_hops) {
        want = DIGI_PATH;
      } else if (taken.size() >= 2 || (taken.size() == 1 && !fits_beside(p.radio[taken.front().id], f))) {
        want = DIGI_HELD;
      }
      const size_t r = repeats.count(e.id) != 0 ? repeats[e.id].size() : 0;
      if (want == DIGI_REASONS) {
        taken.push_back({r > 0 ? repeats[e.id].front()->keyed : p.until, f.key, e.id, false});
        if (r == 0 && (reset_between(s, f.end, f.end + DELIVERY_WINDOW) || f.end + DELIVERY_WINDOW > p.until)) {
          ++pending;
          continue;
        }
        ++expected_repeats;
        repeated += r > 0 ? 1 : 0;
        not_repeated += r == 0 ? 1 : 0;
      } else {
        ++boot_expected[want];
        repeated_wrongly += r > 0 ? 1 : 0;
      }
      twice += r > 1 ? 1 : 0;
      for (size_t k = 0; k < r; ++k) {
        repeated_as_rule += repeats[e.id][k]->tnc2 == repeat_of(f) ? 1 : 0;
      }
    }
    // A reset while a frame went to the host: the digipeater counted it,
    // the host never saw it whole.
    long boot_cut = 0;
    for (const auto& [id, h] : s.heard) {
      const RadioFrame& f = p.radio[id];
      boot_cut += h.why == "whole" && !f.damaged && f.asks && f.end >= b.start && f.end < b.end &&
                          b.ended_by_reset && b.end - f.end < vm::ms(500) && offered_ids.count(id) == 0
                      ? 1
                      : 0;
    }
    cut += boot_cut;
    bool off = false;
    for (int r = 0; r < DIGI_REASONS; ++r) {
      expected[r] += boot_expected[r];
      counted[r] += b.dropped[r];
      off = off || b.dropped[r] < boot_expected[r] || b.dropped[r] > boot_expected[r] + boot_cut;
    }
    boots_off += off ? 1 : 0;
  }
  // Repeats of frames that did not ask for one, or that the station never
  // offered the digipeater (damaged, not heard whole).
  for (const auto& [id, list] : repeats) {
    const RadioFrame& f = p.radio[id];
    wrong += !f.asks || f.damaged || offered_ids.count(id) == 0 ? static_cast<long>(list.size()) : 0;
  }
  t.note("offered to the digipeater, asking for WIDE1-1", asked);
  t.count("  repeated", expected_repeats, repeated);
  t.count("    with the path the rule gives", repeated, repeated_as_rule);
  t.count("    more than once", 0, twice);
  t.note("  not repeated yet at a reset or the end of the run", pending);
  t.count("  not repeated though the scenario says so", 0, not_repeated);
  t.count("  repeated though the scenario says not", 0, repeated_wrongly);
  for (int r = 0; r < DIGI_REASONS; ++r) {
    t.count(std::string("  not repeated, counted: ") + reason_names[r], expected[r], counted[r]);
  }
  t.note("    duplicates of a frame heard repeated by another station", dup_by_other);
  t.note("    duplicates by a false match of the 16-bit key", false_matches);
  t.note("    cut off from the host by a reset (may be counted)", cut);
  t.count("  boots whose counters differ from the scenario", 0, boots_off);
  t.count("repeated but not to be (damaged, not heard, no WIDE1-1)", 0, wrong);
  t.count("repeats of no frame on the channel", 0, repeats_of_no_frame);
  // A repeat queued right before a reset counts without going on air.
  t.check("repeats the station counted (on air, + cut by a reset)",
          std::to_string(repeats_on_air) + (pending != 0 ? "+" + std::to_string(pending) : ""),
          std::to_string(counted_repeats), counted_repeats >= repeats_on_air && counted_repeats <= repeats_on_air + pending);
}

void check_reports(const Seen& s, Table& t) {
  // Within each boot, consecutive reports of one kind are one interval of
  // scheduler runs apart: a minute each, plus what the runs between spent
  // transmitting and waiting for the channel.
  struct Kind {
    const char* name;
    unsigned interval;
    unsigned first;
    bool (*is)(const std::string& info);
  };
  const Kind kinds[] = {
      {"weather", packet_tx_meteo_interval, packet_tx_meteo_interval,
       [](const std::string& i) { return i.size() > 1 && (i[0] == '!' || i[0] == '@') && i.find('_') != std::string::npos; }},
      {"telemetry values", packet_tx_telemetry_interval, packet_tx_telemetry_interval,
       [](const std::string& i) { return i.rfind("T#", 0) == 0; }},
      {"telemetry status", packet_tx_telemetry_descr_interval,
       static_cast<unsigned>(packet_tx_telemetry_descr_interval - PACKET_TX_TELEMETRY_DESCR_START),
       [](const std::string& i) { return i.rfind(">", 0) == 0; }},
      {"position beacon", packet_tx_beacon_interval, packet_tx_beacon_interval,
       [](const std::string& i) { return i.rfind("=", 0) == 0 || (i.rfind("!", 0) == 0 && i.find('_') == std::string::npos); }},
  };
  const std::string own = own_name();
  constexpr double RUN_S = 60.0, RUN_SLACK_S = 10.0, START_S = 5.0;
  for (const Kind& k : kinds) {
    long seen = 0, on_time = 0, expected = 0;
    for (const Boot& b : s.boots) {
      std::vector<cycles_t> at;
      for (const Seen::Air& a : s.on_air) {
        if (a.keyed >= b.start && a.keyed < b.end && source_of(a.tnc2) == own && k.is(info_of(a.tnc2))) {
          at.push_back(a.keyed);
        }
      }
      // A report is due once its run has surely come, and may come as
      // soon as the runs without waits.
      const double len = vm::to_seconds(b.end - b.start);
      for (unsigned n = 0;; ++n) {
        const double runs = k.first + static_cast<double>(n) * k.interval;
        if (START_S + runs * (RUN_S + RUN_SLACK_S) + 10 > len) {
          break;
        }
        ++expected;
      }
      cycles_t prev = b.start;
      for (size_t i = 0; i < at.size(); ++i) {
        const double runs = i == 0 ? k.first : k.interval;
        const double gap = vm::to_seconds(at[i] - prev);
        on_time += gap >= runs * RUN_S - 1 && gap <= START_S + runs * (RUN_S + RUN_SLACK_S) ? 1 : 0;
        prev = at[i];
      }
      seen += static_cast<long>(at.size());
    }
    t.check(std::string("reports on air: ") + k.name + " (at least due / on its run)", std::to_string(expected),
            std::to_string(seen) + "/" + std::to_string(on_time), seen >= expected && on_time == seen);
  }
}

// The failure a sensor model had in force over all of [from, to], or ""
// when it changed meanwhile.
std::string steady(const Seen& s, const std::string& name, cycles_t from, cycles_t to) {
  const auto it = s.sensor_state.find(name);
  if (it == s.sensor_state.end()) {
    return "";
  }
  std::string mode;
  for (const auto& [at, m] : it->second) {
    if (at <= from) {
      mode = m;
    } else if (at <= to && m != mode) {
      return "";
    }
  }
  return mode;
}

void check_telemetry_bits(const Seen& s, Table& t) {
  // The DS18B20 bits tell what the readings since the last report were
  // (all good, some failed, the last failed); the humidity bit, the last
  // BME280 reading. Reports whose readings straddle a change are not
  // checked. A reading comes every 65.5 s.
  const std::string own = own_name();
  const cycles_t READINGS = seconds(140);
  long dallas_checked = 0, dallas_ok = 0, humid_checked = 0, humid_ok = 0, reports = 0;
  for (const Boot& b : s.boots) {
    cycles_t prev = b.start;
    for (const Seen::Air& a : s.on_air) {
      const std::string info = info_of(a.tnc2);
      if (a.keyed < b.start || a.keyed >= b.end || source_of(a.tnc2) != own || info.rfind("T#", 0) != 0) {
        continue;
      }
      ++reports;
      const std::string bits = info.substr(info.rfind(',') + 1);
      const cycles_t from = prev > b.start + READINGS ? prev - READINGS : b.start;
      prev = a.keyed;
      if (bits.size() != 8) {
        continue;
      }
      // The power-on 85 degC is no reading, as a failed query is not.
      const std::string dallas = steady(s, "ds18b20", from, a.keyed);
      if (!dallas.empty()) {
        ++dallas_checked;
        dallas_ok += bits.substr(0, 3) == (dallas == "ok" ? "100" : "001") ? 1 : 0;
      }
      // A BME280 missing at start-up stays unavailable for the boot; a bad
      // calibration block, read once at start-up, spoils the pressure only.
      const auto missing = [](const std::string& mode) { return mode == "nack" || mode == "bus-low"; };
      const std::string at_start = steady(s, "bme280", b.start, b.start + seconds(5));
      const std::string bme = steady(s, "bme280", a.keyed > b.start + READINGS ? a.keyed - READINGS : b.start, a.keyed);
      if (!bme.empty() && bme != "zero-divisor" && !at_start.empty()) {
        ++humid_checked;
        const bool unavailable = missing(bme) || missing(at_start);
        humid_ok += (bits[4] == '1') == unavailable ? 1 : 0;
      }
    }
  }
  t.note("telemetry reports on air", reports);
  t.count("  DS18B20 bits as the failures (reports checked)", dallas_checked, dallas_ok);
  t.count("  humidity bit as the BME280's failures (reports checked)", humid_checked, humid_ok);
}

}  // namespace

const char* const USAGE =
    "usage: velmora-soak [--hours N] [--seed S] [--log FILE | --check-log FILE]\n"
    "Runs the station with its digipeater on for N virtual hours (default 1) under a\n"
    "scenario drawn from the seed S (default 1), then checks what it did; prints one\n"
    "table and exits 1 if a check fails.\n"
    "  --log:       keep what the boots saw in FILE\n"
    "  --check-log: run nothing; check FILE, kept by a run with the same --hours and --seed\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the run; nothing is checked then.\n";

int main(int argc, char** argv) {
  double hours = 1.0;
  uint64_t seed = 1;
  std::string keep_log, check_log;
  sim::Args args("velmora-soak", USAGE, argc, argv);
  while (args.next()) {
    if (args.is("--hours")) {
      hours = args.number(1e-3, 1e4);
    } else if (args.is("--seed")) {
      seed = static_cast<uint64_t>(args.whole(0, INT64_MAX));
    } else if (args.is("--log")) {
      keep_log = args.value();
    } else if (args.is("--check-log")) {
      check_log = args.value();
    } else {
      args.fail("unknown argument " + args.arg());
    }
  }
  if (!keep_log.empty() && !check_log.empty()) {
    args.fail("--log and --check-log do not go together");
  }
  const auto wall_start = std::chrono::steady_clock::now();
  static const Plan plan = make_plan(hours, seed);
  g_plan = &plan;
  std::printf("soak: %.2f virtual hours, seed %llu: %zu radio frames, %zu host frames, %zu sensor failures, "
              "%zu Modbus failures, %zu resets\n",
              hours, static_cast<unsigned long long>(seed), plan.radio.size(), plan.host.size(), plan.faults.size(),
              plan.modbus.size(), plan.resets.size());
  for (const ResetEvent& e : plan.resets) {
    std::printf("  %9.1f s  %s\n", vm::to_seconds(e.at), reset_kind_name(e.kind));
  }

  std::string log_path = check_log;
  if (check_log.empty()) {
    char temp_log[] = "/tmp/velmora-soak-XXXXXX";
    g_log = keep_log.empty() ? mkstemp(temp_log) : ::open(keep_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    log_path = keep_log.empty() ? temp_log : keep_log;
    char csv_path[] = "/tmp/velmora-soak-weather-XXXXXX";
    const int csv = mkstemp(csv_path);
    if (g_log < 0 || csv < 0 || ::write(csv, plan.weather_csv.data(), plan.weather_csv.size()) < 0) {
      std::perror("velmora-soak: log or weather file");
      return 1;
    }
    ::close(csv);
    g_weather_path = csv_path;

    vm::Persistent state{};
    state.last_reset = vm::ResetCause::PowerOn;
    vm::BootHooks hooks;
    hooks.on_boot = boot;
    hooks.on_end = boot_end;
    const unsigned boots = vm::run_boots(plan.until, hooks, state);
    ::close(g_log);
    std::remove(csv_path);
    if (vm::boot_failure() != 0 || vm::stop_signal() != 0) {
      if (keep_log.empty()) {
        std::remove(log_path.c_str());
      }
      if (vm::boot_failure() != 0) {
        std::printf("\nsoak FAILED: a boot failed (exit status %d)\n", vm::boot_failure());
        return 1;
      }
      std::printf("\nsoak stopped by %s after %.2f virtual hours and %u boots: nothing checked\n",
                  vm::stop_signal() == SIGINT ? "SIGINT" : "SIGTERM", vm::to_seconds(state.now) / 3600, boots);
      return 128 + vm::stop_signal();
    }
  }
  const Seen seen = read_log(log_path);
  if (keep_log.empty() && check_log.empty()) {
    std::remove(log_path.c_str());
  }

  Table table;
  check_resets(plan, seen, table);
  check_host_frames(plan, seen, table);
  check_radio_frames(plan, seen, table);
  check_digipeater(plan, seen, table);
  check_reports(seen, table);
  check_telemetry_bits(seen, table);
  std::printf("\n");
  const bool ok = table.print();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::printf("\n%s after %.2f virtual hours in %.0f s of wall time\n", ok ? "soak passed" : "soak FAILED", hours, wall);
  return ok ? 0 : 1;
}
