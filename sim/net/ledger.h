// What happened on a velmora-net channel, from what is known for certain:
// every transmission (who keyed when, and the frames in it, decoded from
// the transmitted audio by the independent decoder) and every frame each
// station handed its host. Each frame sent is classed at every station in
// range of its sender: heard whole (it reached that station's host), lost
// to a collision (another transmission that station hears overlapped it),
// lost while that station was transmitting itself (the radio is half
// duplex), or lost otherwise (noise, a weak signal, a modem that was not
// listening).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/radio_tx.h"
#include "vm/vm.h"

namespace sim::net {

using Bytes = std::vector<uint8_t>;

struct StationInfo {
  std::string name;
  std::string call;  // as the station's build has it
  uint8_t ssid = 0;
  vm::cycles_t boot_at = 0;
};

struct Transmission {
  size_t station = 0;
  vm::cycles_t keyed_at = 0, released_at = 0;
  std::vector<AirFrame> frames;
};

// A frame a station handed its host (a KISS data frame on port 0).
struct Delivery {
  size_t station = 0;
  vm::cycles_t at = 0;
  Bytes frame;
};

enum class Outcome { Whole, Collision, OwnTransmission, Other };
const char* outcome_name(Outcome o);

// The counts of frames of one sender at one receiver in range of it.
struct Reception {
  long in_range = 0, whole = 0, collided = 0, own_transmission = 0, other = 0;
  void add(Outcome o);
};

struct StationFigures {
  long sent = 0;        // frames it put on air
  long digipeated = 0;  // of them, other stations' frames it repeated
  Reception heard;      // frames of the stations it hears
  long collisions = 0;  // pairs of overlapping transmissions it hears both of
  long dropped_busy = 0;
  long unexplained = 0;  // frames to its host, not its own, that no station in range sent
  double air_s = 0;
  double repeat_delay_max_s = -1;  // from the end of the frame it repeated to its keying; -1: none
};

struct FrameFate {
  size_t transmission = 0, frame = 0;
  std::vector<std::pair<size_t, Outcome>> at;  // receiver, outcome
};

struct Report {
  std::vector<StationFigures> stations;
  std::vector<std::vector<Reception>> links;  // [receiver][sender]
  std::vector<FrameFate> frames;
  long collisions = 0;      // overlapping pairs of transmissions some third station hears both of
  double channel_busy = 0;  // the fraction of the run some transmitter was keyed
};

// Frames whose transmission ends this close to the end of the run are not
// classed: the run may have ended before their receivers handed them on.
constexpr vm::cycles_t UNDECIDED_AT_END = vm::ms(2000);
// A frame reaches a host this long after its end at most.
constexpr vm::cycles_t DELIVERY_WINDOW = vm::ms(30000);

using HearsFn = std::function<bool(size_t receiver, size_t sender)>;
Report classify(const std::vector<StationInfo>& stations, const HearsFn& hears, const std::vector<Transmission>& air,
                const std::vector<Delivery>& delivered, vm::cycles_t until);

// The frames dropped for a busy channel since the station's start-up, from
// its answer to the `STATS:` query (a KISS SetHardware frame,
// "STATS:... dropped-busy=N ..."); 0 without one.
long dropped_busy_of(const std::string& stats_answer);

}  // namespace sim::net
