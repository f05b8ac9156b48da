#include "devices/audio_level.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "devices/sampled_audio.h"

namespace sim {

namespace {

constexpr size_t KEPT = 1u << 17;  // 3.4 s of readings: longer than the longest frame
constexpr size_t WINDOW = SampledAudio::RATE / 1200;  // one bit of readings
constexpr size_t HOP = WINDOW / 2;
constexpr double MARK_HZ = 1200, SPACE_HZ = 2200;
constexpr double ADC_HALF_RANGE = 2048;
constexpr int BITS_PER_SECOND = 1200;
constexpr size_t AX25_ADDRESS = 7, AX25_CONTROL_PID = 2, AX25_FCS = 2, HDLC_FLAG = 1;

// The value below which `share` of `v` lie.
double quantile(std::vector<double> v, double share) {
  if (v.empty()) {
    return 0;
  }
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(share * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

// The amplitude of the tone at `hz` in one bit of readings.
double tone_amplitude(const double* centred, double hz) {
  std::complex<double> sum = 0;
  for (size_t k = 0; k < WINDOW; ++k) {
    const double phase = 2 * M_PI * hz * static_cast<double>(k) / SampledAudio::RATE;
    sum += centred[k] * std::complex<double>(std::cos(phase), -std::sin(phase));
  }
  return 2 * std::abs(sum) / WINDOW;
}

int on_scale(double codes) { return static_cast<int>(std::lround(100 * codes / ADC_HALF_RANGE)); }

}  // namespace

std::string audio_level_text(const AudioLevel& level) {
  char text[64];
  std::snprintf(text, sizeof text, "level %d (mark %d / space %d)", level.level, level.mark, level.space);
  return text;
}

AudioLevelMeter::AudioLevelMeter(vm::AudioSource& input) : input_(input), codes_(KEPT), times_(KEPT) {}

uint16_t AudioLevelMeter::sample_at(vm::cycles_t at) {
  const uint16_t code = input_.sample_at(at);
  codes_[count_ % KEPT] = code;
  times_[count_ % KEPT] = at;
  ++count_;
  return code;
}

AudioLevel AudioLevelMeter::level(vm::cycles_t from, vm::cycles_t to) const {
  std::vector<double> centred;
  for (size_t i = count_ > KEPT ? count_ - KEPT : 0; i < count_; ++i) {
    const vm::cycles_t t = times_[i % KEPT];
    if (t >= from && t <= to) {
      centred.push_back(static_cast<double>(codes_[i % KEPT]) - vm::AUDIO_MID_SCALE);
    }
  }
  AudioLevel out;
  if (centred.size() < WINDOW) {
    return out;
  }
  // Peak to peak, a few stray readings left out.
  out.level = on_scale(quantile(centred, 0.995) - quantile(centred, 0.005));
  // Each bit is one tone: a tone's amplitude is that of the bits where it
  // is the stronger, the odd weak one (a bit across a tone change) left out.
  std::vector<double> mark, space;
  for (size_t at = 0; at + WINDOW <= centred.size(); at += HOP) {
    const double m = tone_amplitude(&centred[at], MARK_HZ), s = tone_amplitude(&centred[at], SPACE_HZ);
    (m >= s ? mark : space).push_back(m >= s ? m : s);
  }
  out.mark = on_scale(quantile(mark, 0.9));
  out.space = on_scale(quantile(space, 0.9));
  return out;
}

vm::cycles_t frame_air_time(const AX25Msg& msg) {
  const size_t bytes =
      HDLC_FLAG + AX25_ADDRESS * (2 + msg.rpt_cnt) + AX25_CONTROL_PID + msg.len + AX25_FCS + HDLC_FLAG;
  return static_cast<vm::cycles_t>(bytes) * 8 * vm::CORE_HZ / BITS_PER_SECOND;
}

}  // namespace sim
