#include "net/channel.h"

#include <cmath>

#include "devices/sampled_audio.h"
#include "net/net_link.h"

namespace sim::net {

namespace {

// The variance of noise `db` below the power of a tone of amplitude `amplitude`.
double noise_variance(double amplitude, double db) {
  return std::isinf(db) ? 0 : amplitude * amplitude / 2 * std::pow(10.0, db / 10);
}

// A standard normal deviate (Box-Muller), the same from every library.
double normal(std::mt19937_64& g) {
  constexpr double SCALE = 0x1.0p-53;
  const double u1 = (static_cast<double>(g() >> 11) + 1) * SCALE;  // (0, 1]
  const double u2 = static_cast<double>(g() >> 11) * SCALE;
  return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace

Channel::Channel(const Topology& topology, uint64_t seed) {
  receivers_.resize(topology.stations.size());
  for (size_t r = 0; r < receivers_.size(); ++r) {
    Receiver& rx = receivers_[r];
    // Each receiver's noise comes from its own generator: what one hears
    // does not change what another does.
    rx.random.seed(seed * 1000003u + r);
    rx.variance = noise_variance(NOMINAL_AMPLITUDE, topology.stations[r].noise_db);
    for (const Hearing& h : topology.hearing) {
      if (h.receiver == r) {
        const double amplitude = NOMINAL_AMPLITUDE * std::pow(10.0, h.level_db / 20);
        rx.sources.push_back({h.sender, amplitude / DAC_FULL_SWING, noise_variance(amplitude, -h.snr_db)});
      }
    }
  }
}

void Channel::hear(size_t receiver, const std::vector<std::vector<int16_t>>& outputs, std::vector<uint16_t>& codes) {
  Receiver& rx = receivers_[receiver];
  codes.clear();
  bool carrier = false;
  for (const Source& s : rx.sources) {
    carrier = carrier || !outputs[s.sender].empty();
  }
  if (!carrier && rx.variance == 0) {
    return;
  }
  codes.resize(QUANTUM_SAMPLES);
  for (size_t n = 0; n < QUANTUM_SAMPLES; ++n) {
    double level = 0;
    double variance = rx.variance;
    for (const Source& s : rx.sources) {
      const std::vector<int16_t>& out = outputs[s.sender];
      if (!out.empty() && out[n] != NO_CARRIER) {
        level += s.gain * out[n];
        variance += s.variance;
      }
    }
    if (variance > 0) {
      level += std::sqrt(variance) * normal(rx.random);
    }
    codes[n] = SampledAudio::code_of(level);
  }
}

}  // namespace sim::net
