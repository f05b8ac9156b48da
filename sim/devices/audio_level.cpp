#include "devices/audio_level.h"

#include <algorithm>
#include <cmath>
#include <utility>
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

// The amplitudes of both tones in one bit of readings, fitted together by
// least squares: neither tone is a whole number of cycles in a bit, so a
// detector of one alone would read part of the other, and its own image,
// with the phase. The fit is exact for any phase and any mix of the two.
class ToneFit {
 public:
  ToneFit() {
    for (size_t k = 0; k < WINDOW; ++k) {
      const double t = static_cast<double>(k) / SampledAudio::RATE;
      basis_[0][k] = std::cos(2 * M_PI * MARK_HZ * t);
      basis_[1][k] = std::sin(2 * M_PI * MARK_HZ * t);
      basis_[2][k] = std::cos(2 * M_PI * SPACE_HZ * t);
      basis_[3][k] = std::sin(2 * M_PI * SPACE_HZ * t);
    }
    // The inverse of the basis's Gram matrix, by Gauss-Jordan elimination.
    double g[N][2 * N] = {};
    for (size_t i = 0; i < N; ++i) {
      for (size_t j = 0; j < N; ++j) {
        for (size_t k = 0; k < WINDOW; ++k) {
          g[i][j] += basis_[i][k] * basis_[j][k];
        }
      }
      g[i][N + i] = 1;
    }
    for (size_t c = 0; c < N; ++c) {
      size_t pivot = c;
      for (size_t r = c + 1; r < N; ++r) {
        pivot = std::abs(g[r][c]) > std::abs(g[pivot][c]) ? r : pivot;
      }
      std::swap(g[c], g[pivot]);
      const double d = g[c][c];
      for (double& v : g[c]) {
        v /= d;
      }
      for (size_t r = 0; r < N; ++r) {
        const double f = g[r][c];
        if (r != c) {
          for (size_t j = 0; j < 2 * N; ++j) {
            g[r][j] -= f * g[c][j];
          }
        }
      }
    }
    for (size_t i = 0; i < N; ++i) {
      for (size_t j = 0; j < N; ++j) {
        inverse_[i][j] = g[i][N + j];
      }
    }
  }
  // Mark's amplitude and space's.
  std::pair<double, double> amplitudes(const double* centred) const {
    double projection[N] = {};
    for (size_t i = 0; i < N; ++i) {
      for (size_t k = 0; k < WINDOW; ++k) {
        projection[i] += basis_[i][k] * centred[k];
      }
    }
    double c[N] = {};
    for (size_t i = 0; i < N; ++i) {
      for (size_t j = 0; j < N; ++j) {
        c[i] += inverse_[i][j] * projection[j];
      }
    }
    return {std::hypot(c[0], c[1]), std::hypot(c[2], c[3])};
  }

 private:
  static constexpr size_t N = 4;  // cosine and sine of each tone
  double basis_[N][WINDOW];
  double inverse_[N][N];
};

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
  static const ToneFit fit;
  std::vector<double> mark, space;
  for (size_t at = 0; at + WINDOW <= centred.size(); at += HOP) {
    const auto [m, s] = fit.amplitudes(&centred[at]);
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
