// The carrier detector through the station's own receive path (ADC, sampling
// interrupt, the configured demodulator): a transmission raises it within
// two bits and it falls soon after the transmission ends; noise of the
// radio's passband and white noise, quiet or loud, and silence keep it
// clear; the station's own transmission never reads as a carrier.
#include "aprs/afsk_carrier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "devices/afsk_gen.h"
#include "main.h"
#include "devices/rx_board.h"
#include "devices/sampled_audio.h"
#include "devices/station_devices.h"
#include "vm/vm.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

constexpr vm::cycles_t SAMPLE = vm::CORE_HZ / SAMPLERATE;  // one demodulator sample
constexpr double RATE = sim::SampledAudio::RATE;
constexpr size_t READINGS_PER_SAMPLE = 4;

// The carrier after each demodulator sample while `levels` (ADC readings
// around mid-scale) play from the first one on.
std::vector<bool> carrier_over(const std::vector<double>& levels) {
  sim::StationDevices devices;
  sim::rx_board_start();
  std::vector<uint16_t> codes;
  for (const double v : levels) {
    codes.push_back(sim::SampledAudio::code_of(v));
  }
  sim::SampledAudio audio(codes, vm::now());
  devices.radio_in(&audio);
  std::vector<bool> busy;
  for (size_t i = 0; i < levels.size() / READINGS_PER_SAMPLE; ++i) {
    vm::run_for(SAMPLE);
    busy.push_back(afsk_carrier_detected);
  }
  devices.radio_in(nullptr);
  return busy;
}

double busy_share(const std::vector<bool>& busy) {
  size_t n = 0;
  for (const bool b : busy) {
    n += b ? 1 : 0;
  }
  return static_cast<double>(n) / static_cast<double>(busy.size());
}

std::vector<double> transmission(double amplitude) {
  sim::afsk_gen::Burst b;
  b.frames.push_back(sim::afsk_gen::ui_frame({"APRS"}, {"QX4AB", 9}, {{"WIDE1", 1}}, "!4916.72N/01925.38E>mobile"));
  b.preamble_flags = 60;
  b.trailer_flags = 8;
  return sim::afsk_gen::modulate(sim::afsk_gen::hdlc_bits(b), static_cast<uint32_t>(RATE), amplitude);
}

TEST(CarrierDetector, RisesWithinTwoBitsAndFallsSoonAfterTheEnd) {
  // From 30 dB below full swing to full swing, the transmission starting at
  // each sample of a bit (the detector works in blocks of a bit).
  for (const double amplitude : {60.0, 1000.0, 2047.0}) {
   for (size_t offset = 0; offset < SAMPLEPERBIT; ++offset) {
    SCOPED_TRACE(testing::Message() << "amplitude " << amplitude << ", offset " << offset);
    vm::power_on();
    const std::vector<double> tx = transmission(amplitude);
    const size_t lead = static_cast<size_t>(RATE / 4) + offset * READINGS_PER_SAMPLE;
    std::vector<double> levels(lead + tx.size() + static_cast<size_t>(RATE / 4), 0.0);
    std::copy(tx.begin(), tx.end(), levels.begin() + static_cast<std::ptrdiff_t>(lead));
    const std::vector<bool> busy = carrier_over(levels);

    const size_t start = lead / READINGS_PER_SAMPLE;
    const size_t end = (lead + tx.size()) / READINGS_PER_SAMPLE;
    size_t rise = start;
    while (rise < end && !busy[rise]) {
      ++rise;
    }
    EXPECT_LE(rise - start, 2u * SAMPLEPERBIT) << "rose after " << rise - start << " samples";
    for (size_t i = 0; i < start; ++i) {
      ASSERT_FALSE(busy[i]) << "busy on the silence before, at sample " << i;
    }
    size_t held = 0;
    for (size_t i = rise; i < end; ++i) {
      held += busy[i] ? 1 : 0;
    }
    EXPECT_EQ(held, end - rise) << "it must hold through the whole transmission";
    size_t fall = end;
    while (fall < busy.size() && busy[fall]) {
      ++fall;
    }
    EXPECT_LE(fall - end, 12u * SAMPLEPERBIT) << "fell " << (fall - end) / SAMPLEPERBIT << " bits after the end";
   }
  }
}

// Gaussian noise of `rms` codes, limited to low_hz..high_hz (second order
// each side; 0 Hz: white): the radio's audio passband, 300 to 3000 Hz, or
// the tone band, 1000 to 2500 Hz.
std::vector<double> noise(double seconds, double rms, double low_hz, double high_hz, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  const size_t n = static_cast<size_t>(RATE * seconds);
  std::vector<double> v(n);
  // One-pole sections twice each side keep the test's noise simple and
  // its band plain.
  double hp1 = 0, hp1_in = 0, hp2 = 0, hp2_in = 0, lp1 = 0, lp2 = 0;
  const double a_hp = std::exp(-2 * M_PI * low_hz / RATE);
  const double a_lp = std::exp(-2 * M_PI * high_hz / RATE);
  double sum2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double x = g(gen);
    if (low_hz > 0) {
      hp1 = a_hp * (hp1 + x - hp1_in);
      hp1_in = x;
      hp2 = a_hp * (hp2 + hp1 - hp2_in);
      hp2_in = hp1;
      lp1 = a_lp * lp1 + (1 - a_lp) * hp2;
      lp2 = a_lp * lp2 + (1 - a_lp) * lp1;
      x = lp2;
    }
    v[i] = x;
    sum2 += x * x;
  }
  const double scale = rms / std::sqrt(sum2 / static_cast<double>(n));
  for (double& x : v) {
    x *= scale;
  }
  return v;
}

// Under noise of the radio's passband 10 dB below the tone the carrier
// still rises within a few bits: added noise must not hide a tone that the
// demodulator decodes. Over starts at each sample of a bit, each with noise
// of its own, the middle rise counts (a single start and stretch of noise
// can be lucky or not).
TEST(CarrierDetector, RisesWithinAFewBitsUnderNoiseTenDecibelsDown) {
  constexpr double AMPLITUDE = 1000;
  const double noise_rms = AMPLITUDE / std::sqrt(2.0) / std::pow(10.0, 10.0 / 20);
  const std::vector<double> tx = transmission(AMPLITUDE);
  const std::vector<double> preamble(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(RATE / 20));
  std::vector<size_t> rises;
  for (size_t offset = 0; offset < SAMPLEPERBIT; ++offset) {
    vm::power_on();
    const size_t lead = static_cast<size_t>(RATE / 4) + offset * READINGS_PER_SAMPLE;
    std::vector<double> levels = noise(static_cast<double>(lead + preamble.size()) / RATE, noise_rms, 300, 3000,
                                       static_cast<uint32_t>(31 + offset));
    for (size_t i = 0; i < preamble.size() && lead + i < levels.size(); ++i) {
      levels[lead + i] += preamble[i];
    }
    const std::vector<bool> busy = carrier_over(levels);
    const size_t start = lead / READINGS_PER_SAMPLE;
    ASSERT_FALSE(busy[start - 1]) << "busy on the noise before the tone, offset " << offset;
    size_t rise = start;
    while (rise < busy.size() && !busy[rise]) {
      ++rise;
    }
    rises.push_back(rise - start);
  }
  std::sort(rises.begin(), rises.end());
  EXPECT_LE(rises[rises.size() / 2], 3u * SAMPLEPERBIT) << "middle rise " << rises[rises.size() / 2] << " samples";
  EXPECT_LE(rises.back(), 6u * SAMPLEPERBIT) << "slowest rise " << rises.back() << " samples";
}

struct NoiseCase {
  const char* name;
  double rms;  // codes
  double low_hz, high_hz;  // 0: white
};

class CarrierOnNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(CarrierOnNoise, ReadsBusyUnderOnePerCentOfTheTime) {
  const NoiseCase& c = GetParam();
  vm::power_on();
  const std::vector<bool> busy = carrier_over(c.rms == 0 ? std::vector<double>(static_cast<size_t>(RATE * 5), 0.0)
                                                         : noise(5, c.rms, c.low_hz, c.high_hz, 11));
  EXPECT_LT(busy_share(busy), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Levels, CarrierOnNoise,
                         ::testing::Values(NoiseCase{"silence", 0, 0, 0}, NoiseCase{"passband_quiet", 10, 300, 3000},
                                           NoiseCase{"passband_at_signal_level", 300, 300, 3000},
                                           NoiseCase{"passband_clipping", 2000, 300, 3000},
                                           NoiseCase{"tone_band_quiet", 30, 1000, 2500},
                                           NoiseCase{"tone_band_at_signal_level", 300, 1000, 2500},
                                           NoiseCase{"tone_band_clipping", 2000, 1000, 2500},
                                           NoiseCase{"white_quiet", 3, 0, 0}, NoiseCase{"white_loud", 1000, 0, 0}),
                         case_name);

// A perfect 1200 bit/s preamble as the demodulator's tone decisions: a
// change, a change one bit later, then seven bits of one tone.
void flag_preamble(Afsk* afsk, int bits, int16_t level) {
  bool mark = true;
  for (int bit = 0; bit < bits; ++bit) {
    if (bit % 8 == 0 || bit % 8 == 1) {
      mark = !mark;
    }
    for (int s = 0; s < SAMPLEPERBIT; ++s) {
      const auto sample = static_cast<int16_t>(s % 2 == 0 ? level : -level);
      afsk_carrier_sample(afsk, mark ? sample : static_cast<int16_t>(sample / 2), mark);
    }
  }
}

TEST(CarrierDetector, OwnTransmissionIsNoCarrier) {
  afsk_carrier_reset();
  Afsk afsk{};
  afsk.sending = true;
  flag_preamble(&afsk, 200, 1000);
  EXPECT_FALSE(afsk_carrier_detected);
  afsk.sending = false;
  flag_preamble(&afsk, 200, 1000);
  EXPECT_TRUE(afsk_carrier_detected) << "the same tones from another station are one";
}

// Runs of four bits of each tone, mark at `level`, space at half of it, as
// the tone decisions of a demodulator that decides without delay.
TEST(CarrierDetector, KeepsThePeakOfEachToneWhileTheCarrierLasts) {
  afsk_carrier_reset();
  Afsk afsk{};
  bool mark = true;
  for (int bit = 0; bit < 200; ++bit) {
    mark = bit % 4 == 0 ? !mark : mark;
    for (int s = 0; s < SAMPLEPERBIT; ++s) {
      const int16_t level = mark ? 1200 : 600;
      afsk_carrier_sample(&afsk, static_cast<int16_t>(s % 2 == 0 ? level : -level), mark);
    }
  }
  ASSERT_TRUE(afsk_carrier_detected);
  // Kept in steps of 16.
  EXPECT_NEAR(afsk_carrier_mark_peak, 1200, 16);
  EXPECT_NEAR(afsk_carrier_space_peak, 600, 16);
}

}  // namespace
