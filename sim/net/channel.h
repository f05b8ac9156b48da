// The shared radio channel of velmora-net: what each station's receiver
// hears of what the others transmit, by the topology's hearing matrix. A
// sender's output (DAC codes around mid-scale) arrives scaled to its level
// at that receiver, with the noise of the link while its carrier is on; the
// signals of several senders add up (no capture effect), and the receiver's
// own noise, if it has any, is always there.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "net/topology.h"

namespace sim::net {

// A tone of the transmitter at full swing, in DAC codes from mid-scale.
constexpr double DAC_FULL_SWING = 127.5 * 16;
// Its amplitude at a receiver that hears it at 0 dB, in ADC codes.
constexpr double NOMINAL_AMPLITUDE = 1000;

class Channel {
 public:
  Channel(const Topology& topology, uint64_t seed);
  // What `receiver` hears of one quantum in which each station put out
  // `outputs[station]` (QUANTUM_SAMPLES levels, or none: no carrier): ADC
  // codes into `codes`, or nothing when it is all silence.
  void hear(size_t receiver, const std::vector<std::vector<int16_t>>& outputs, std::vector<uint16_t>& codes);

 private:
  struct Source {
    size_t sender;
    double gain;      // ADC codes per DAC code
    double variance;  // of the link's noise while the sender's carrier is on
  };
  struct Receiver {
    std::vector<Source> sources;
    double variance = 0;  // of its own noise
    std::mt19937_64 random;
  };
  std::vector<Receiver> receivers_;
};

}  // namespace sim::net
