// The demodulators behind the sampling interrupt: a reset brings each back
// to its power-on state, so that a modem started again hears as after a
// reset.
#include "aprs/afsk_demod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "devices/afsk_gen.h"

namespace {

Afsk afsk;

// The queue bytes demodulator D makes of ADC readings, passed in groups of
// four as the sampling interrupt passes them, into a fresh modem context;
// the queue is drained after each sample, as the receive passes drain it.
template <afsk_demod_t D>
std::vector<uint8_t> hear(const std::vector<uint16_t>& readings) {
  AFSK_Init(&afsk);
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 4 <= readings.size(); i += 4) {
    for (int r = 0; r < 3; ++r) {
      afsk_demod_reading<D>(&afsk, r);
    }
    const int sum = (readings[i] + readings[i + 1] + readings[i + 2] + readings[i + 3]) >> 1;
    afsk_demod_sample<D>(&afsk, &readings[i], static_cast<int16_t>(sum - 4095));
    for (int16_t c; (c = fifo_getc(&afsk.rx_fifo)) != -1;) {
      out.push_back(static_cast<uint8_t>(c));
    }
  }
  return out;
}

sim::afsk_gen::Bytes test_frame() { return sim::afsk_gen::ui_frame({"APRS"}, {"QX1AB", 7}, {{"WIDE1", 1}}, ">after a restart"); }

std::vector<uint16_t> frame_readings() {
  sim::afsk_gen::Burst burst;
  burst.preamble_flags = 4;
  burst.frames = {test_frame()};
  return sim::afsk_gen::codes(burst, 1500);
}

// Loud noise, which drives the filters, the tone gains and the bit clock
// far from where they start.
std::vector<uint16_t> noise_readings() {
  std::vector<uint16_t> codes(38400);
  uint32_t x = 12345;
  for (uint16_t& c : codes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<uint16_t>(x >> 20);
  }
  return codes;
}

// The decisions' margins of the last frame, as the demodulator noted them.
std::vector<uint16_t> margins() {
  std::vector<uint16_t> m;
  for (uint8_t i = 0; i < afsk.rx_doubts.count; ++i) {
    m.push_back(afsk.rx_doubts.doubt[i].margin);
  }
  return m;
}

// A frame with a long preamble whose space tone comes about 9 dB below the
// mark: the readings through two first-order low-passes at 700 Hz.
std::vector<uint16_t> tilted_readings() {
  sim::afsk_gen::Burst burst;
  burst.preamble_flags = 40;
  burst.frames = {test_frame()};
  std::vector<uint16_t> codes = sim::afsk_gen::codes(burst, 1500);
  const double k = 1 - std::exp(-2 * 3.14159265358979 * 700 / 38400.0);
  double a = 2048, b = 2048;
  for (uint16_t& c : codes) {
    a += k * (c - a);
    b += k * (a - b);
    c = static_cast<uint16_t>(2048 + 3 * (b - 2048));
  }
  return codes;
}

// Loud noise and a strongly tilted frame drive the filters, the tone gains,
// the emphasis and the bit clocks far from where they start.
TEST(DemodulatorReset, BalancedHearsAsAtPowerOn) {
  const std::vector<uint8_t> at_power_on = hear<AFSK_DEMOD_BALANCED>(frame_readings());
  const std::vector<uint16_t> margins_at_power_on = margins();
  ASSERT_GT(at_power_on.size(), 20u);
  hear<AFSK_DEMOD_BALANCED>(noise_readings());
  ASSERT_GT(hear<AFSK_DEMOD_BALANCED>(tilted_readings()).size(), 20u);
  afsk_demod_reset<AFSK_DEMOD_BALANCED>();
  EXPECT_EQ(hear<AFSK_DEMOD_BALANCED>(frame_readings()), at_power_on);
  EXPECT_EQ(margins(), margins_at_power_on);
}

// The balanced demodulator's second slicer deframes what it hears itself and
// hands a frame with a good FCS over whole, FCS included, to the receiver;
// it leaves it there until the receiver takes it.
TEST(SecondSlicer, HandsOverTheFrameWhole) {
  sim::afsk_gen::Burst burst;
  burst.preamble_flags = 4;
  burst.trailer_flags = 12;
  burst.frames = {test_frame(), sim::afsk_gen::ui_frame({"APRS"}, {"QX1AB", 7}, {}, ">not taken, so dropped")};
  hear<AFSK_DEMOD_BALANCED>(sim::afsk_gen::codes(burst, 1500));
  const sim::afsk_gen::Bytes sent = sim::afsk_gen::with_fcs(test_frame());
  ASSERT_EQ(afsk.rx_second_len, sent.size());
  EXPECT_EQ(sim::afsk_gen::Bytes(afsk.rx_second, afsk.rx_second + sent.size()), sent);
}

// The correlator's memory is its last eight samples: the first decisions
// after a reset must not see the samples from before it.
TEST(DemodulatorReset, CorrelatorForgetsItsSamples) {
  const auto first_correlations = [] {
    std::vector<int> c;
    for (int i = 0; i < SAMPLEPERBIT; ++i) {
      c.push_back(afsk_demod(static_cast<int16_t>(i % 2 == 0 ? 1000 : -1000)));
    }
    return c;
  };
  const std::vector<int> at_power_on = first_correlations();
  for (int i = 0; i < 5; ++i) {
    (void)afsk_demod(4000);
  }
  afsk_demod_reset<AFSK_DEMOD_CORRELATOR>();
  EXPECT_EQ(first_correlations(), at_power_on);
}

}  // namespace
