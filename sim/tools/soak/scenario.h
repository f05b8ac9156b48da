// velmora-soak's scenario: what happens to the station over the run, drawn
// from a seed (the radio channel, the host, the sensors, the wind, the
// weather and the resets), and the timing facts it is built on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "devices/modbus_slave.h"
#include "devices/sampled_audio.h"
#include "vm/vm.h"

namespace soak {

using vm::cycles_t;
using Bytes = std::vector<uint8_t>;
using sim::afsk_gen::Address;

constexpr cycles_t SAMPLE_CYCLES = vm::CORE_HZ / sim::SampledAudio::RATE;
constexpr int SAMPLES_PER_BIT = sim::SampledAudio::RATE / 1200;
constexpr cycles_t WATCHDOG_STALL = vm::ms(20000);  // longer than the watchdog's 13.1 s

inline cycles_t seconds(double s) { return static_cast<cycles_t>(s * vm::CORE_HZ); }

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
const char* reset_kind_name(ResetKind k);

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

std::string tnc2_of(const Bytes& frame);

Plan make_plan(double hours, uint64_t seed);

}  // namespace soak
