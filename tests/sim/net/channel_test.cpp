// The shared channel of velmora-net: who hears whom, at what level, with
// what noise, and silence where nothing is heard.
#include "net/channel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "net/net_link.h"
#include "vm/audio.h"

namespace {

using sim::net::Channel;
using sim::net::NO_CARRIER;
using sim::net::QUANTUM_SAMPLES;
using Outputs = std::vector<std::vector<int16_t>>;

// Three stations: B hears A at `level` dB with noise `snr` dB below it, and C
// at 0 dB; A and C hear nothing.
sim::net::Topology abc(double level, double snr, double noise_b = sim::net::NO_NOISE) {
  sim::net::Topology t;
  for (const char* name : {"A", "B", "C"}) {
    sim::net::StationSpec s;
    s.name = name;
    s.build = "a";
    t.stations.push_back(s);
  }
  t.stations[1].noise_db = noise_b;
  sim::net::Hearing h;
  h.receiver = 1;
  h.sender = 0;
  h.level_db = level;
  h.snr_db = snr;
  t.hearing.push_back(h);
  h.sender = 2;
  h.level_db = 0;
  h.snr_db = -sim::net::NO_NOISE;
  t.hearing.push_back(h);
  return t;
}

// A full-swing square wave: every sample at the tone's peak, one sign or the other.
std::vector<int16_t> full_swing() {
  std::vector<int16_t> v(QUANTUM_SAMPLES);
  for (size_t n = 0; n < v.size(); ++n) {
    v[n] = static_cast<int16_t>(n % 2 == 0 ? sim::net::DAC_FULL_SWING : -sim::net::DAC_FULL_SWING);
  }
  return v;
}

double centred(uint16_t code) { return static_cast<double>(code) - vm::AUDIO_MID_SCALE; }

TEST(NetChannel, NothingHeardIsSilence) {
  Channel ch(abc(0, 100), 1);
  std::vector<uint16_t> codes{1, 2, 3};
  ch.hear(1, Outputs(3), codes);  // nobody transmits
  EXPECT_TRUE(codes.empty());
  ch.hear(0, Outputs{{}, full_swing(), full_swing()}, codes);  // A hears nobody
  EXPECT_TRUE(codes.empty());
  ch.hear(2, Outputs{full_swing(), full_swing(), {}}, codes);
  EXPECT_TRUE(codes.empty());
}

class NetChannelLevel : public ::testing::TestWithParam<double> {};

TEST_P(NetChannelLevel, AFullSwingArrivesAtItsLevel) {
  const double db = GetParam();
  Channel ch(abc(db, std::numeric_limits<double>::infinity()), 1);
  std::vector<uint16_t> codes;
  ch.hear(1, Outputs{full_swing(), {}, {}}, codes);
  ASSERT_EQ(codes.size(), QUANTUM_SAMPLES);
  const double expected = std::min(sim::net::NOMINAL_AMPLITUDE * std::pow(10.0, db / 20), 2047.0);
  for (size_t n = 0; n < codes.size(); ++n) {
    EXPECT_NEAR(centred(codes[n]), n % 2 == 0 ? expected : -expected, 1.0) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, NetChannelLevel, ::testing::Values(-40.0, -20.0, -6.0, 0.0, 3.0, 12.0));

TEST(NetChannel, SignalsAddAndNoCarrierAddsNothing) {
  Channel ch(abc(-6, std::numeric_limits<double>::infinity()), 1);
  std::vector<int16_t> a(QUANTUM_SAMPLES, 400), c(QUANTUM_SAMPLES, NO_CARRIER);
  for (size_t n = QUANTUM_SAMPLES / 2; n < QUANTUM_SAMPLES; ++n) {
    c[n] = -300;  // C keys half-way through the quantum
  }
  std::vector<uint16_t> codes;
  ch.hear(1, Outputs{a, {}, c}, codes);
  ASSERT_EQ(codes.size(), QUANTUM_SAMPLES);
  const double per_code = sim::net::NOMINAL_AMPLITUDE / sim::net::DAC_FULL_SWING;
  const double from_a = 400 * per_code * std::pow(10.0, -6.0 / 20);
  EXPECT_NEAR(centred(codes[0]), from_a, 0.5);
  EXPECT_NEAR(centred(codes[QUANTUM_SAMPLES - 1]), from_a - 300 * per_code, 0.5);
}

double variance_heard(Channel& ch, size_t rx, const Outputs& out, int quanta) {
  double sum = 0, sum2 = 0;
  long count = 0;
  std::vector<uint16_t> codes;
  for (int q = 0; q < quanta; ++q) {
    ch.hear(rx, out, codes);
    for (const uint16_t c : codes) {
      sum += centred(c);
      sum2 += centred(c) * centred(c);
      ++count;
    }
  }
  if (count == 0) {
    return 0;
  }
  const double mean = sum / static_cast<double>(count);
  return sum2 / static_cast<double>(count) - mean * mean;
}

TEST(NetChannel, LinkNoiseIsItsSnrBelowTheSignalAndOnlyWhileItLasts) {
  // A silent carrier (level 0 while keyed) at -6 dB with a 10 dB SNR: the
  // noise is 10 dB below the power of a full-swing tone at that level.
  Channel ch(abc(-6, 10), 7);
  const double amplitude = sim::net::NOMINAL_AMPLITUDE * std::pow(10.0, -6.0 / 20);
  const double expected = amplitude * amplitude / 2 / 10;
  EXPECT_NEAR(variance_heard(ch, 1, Outputs{std::vector<int16_t>(QUANTUM_SAMPLES, 0), {}, {}}, 200), expected,
              expected * 0.05);
  // The carrier off: no noise either.
  EXPECT_EQ(variance_heard(ch, 1, Outputs{std::vector<int16_t>(QUANTUM_SAMPLES, NO_CARRIER), {}, {}}, 10), 0);
  // C's link has none.
  EXPECT_NEAR(variance_heard(ch, 1, Outputs{{}, {}, std::vector<int16_t>(QUANTUM_SAMPLES, 0)}, 10), 0, 1e-9);
}

TEST(NetChannel, ReceiverNoiseIsThereAllTheTime) {
  Channel ch(abc(0, 100, -20), 3);
  const double expected = sim::net::NOMINAL_AMPLITUDE * sim::net::NOMINAL_AMPLITUDE / 2 / 100;
  EXPECT_NEAR(variance_heard(ch, 1, Outputs(3), 200), expected, expected * 0.05);
}

TEST(NetChannel, TheSeedDecidesTheNoise) {
  const auto heard = [](uint64_t seed) {
    Channel ch(abc(0, 100, -20), seed);
    std::vector<uint16_t> codes;
    ch.hear(1, Outputs(3), codes);
    return codes;
  };
  EXPECT_EQ(heard(5), heard(5));
  EXPECT_NE(heard(5), heard(6));
}

}  // namespace
