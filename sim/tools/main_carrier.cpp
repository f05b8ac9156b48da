// velmora-carrier: the carrier detector through the station's own
// receive path (ADC, sampling interrupt, demodulator, detector) on the
// virtual board. Prints how soon the carrier rises after a transmission
// starts and falls after it ends, over silence and under noise, and how
// much of the time it reads busy on noise alone (band-limited to the radio's
// audio passband, to the tone band, and white) and on silence, at every
// level from a few codes to clipping. A benchmark, not a test: nothing fails.
//
// usage: velmora-carrier [--seconds S]   (noise alone: S virtual seconds a level, 20)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "aprs/afsk_carrier.h"
#include "aprs/afsk_demod.h"
#include "aprs/ax25.h"
#include "devices/rx_board.h"
#include "devices/sampled_audio.h"
#include "station_config.h"
#include "devices/station_devices.h"
#include "tools/cli.h"
#include "vm/vm.h"

namespace {

constexpr double RATE = sim::SampledAudio::RATE;
constexpr double PI = 3.141592653589793;
// One demodulator sample: the detector's step.
constexpr vm::cycles_t STEP = vm::CORE_HZ / 9600;
constexpr double BIT_S = 1.0 / 1200;

// Second-order sections (bilinear transform) for the noise's band limits.
struct Section {
  double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

Section section(bool highpass, double hz, double q) {
  const double w = 2 * PI * hz / RATE;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  const double a0 = 1 + alpha;
  const double b0 = (highpass ? (1 + c) : (1 - c)) / 2;
  const double b1 = highpass ? -(1 + c) : (1 - c);
  return Section{b0 / a0, b1 / a0, b0 / a0, -2 * c / a0, (1 - alpha) / a0};
}

struct NoiseShape {
  const char* name;
  double low_hz;   // 0: none
  double high_hz;  // 0: none
};
constexpr NoiseShape SHAPES[] = {
    {"radio passband 300-3000 Hz", 300, 3000},
    {"tone band 1000-2500 Hz", 1000, 2500},
    {"white, whole band", 0, 0},
};

// Gaussian noise of `rms` codes, band-limited by fourth-order Butterworth
// high- and low-passes, deterministic for the seed.
std::vector<double> noise(size_t n, double rms, const NoiseShape& shape, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<Section> filters;
  if (shape.low_hz > 0) {
    filters.push_back(section(true, shape.low_hz, 0.5412));
    filters.push_back(section(true, shape.low_hz, 1.3066));
  }
  if (shape.high_hz > 0) {
    filters.push_back(section(false, shape.high_hz, 0.5412));
    filters.push_back(section(false, shape.high_hz, 1.3066));
  }
  const size_t settle = 4096;
  std::vector<double> v(n);
  double sum2 = 0;
  for (size_t i = 0; i < n + settle; ++i) {
    double x = g(gen);
    for (Section& f : filters) {
      x = f.step(x);
    }
    if (i >= settle) {
      v[i - settle] = x;
      sum2 += x * x;
    }
  }
  const double scale = n == 0 || sum2 == 0 ? 0 : rms / std::sqrt(sum2 / static_cast<double>(n));
  for (double& x : v) {
    x *= scale;
  }
  return v;
}

std::vector<uint16_t> codes_of(const std::vector<double>& levels) {
  std::vector<uint16_t> c;
  c.reserve(levels.size());
  for (const double v : levels) {
    c.push_back(sim::SampledAudio::code_of(v));
  }
  return c;
}

bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) {
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) {
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Runs `levels` through the receive path; busy[i] is the carrier after
// demodulator sample i, and `decoded` counts the frames the link layer
// delivered.
struct Run {
  std::vector<bool> busy;
  int decoded = 0;
};

// In a process of its own, as every boot of the virtual board: the firmware
// starts with fresh RAM.
Run run(const std::vector<double>& levels) {
  const size_t samples = levels.size() / 4;
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("velmora-carrier: pipe");
    std::exit(1);
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("velmora-carrier: fork");
    std::exit(1);
  }
  if (child == 0) {
    close(fds[0]);
    sim::StationDevices devices;
    sim::rx_board_start();
    // From the first sample on, so that sample i of the audio is the one
    // the detector has seen after step i / 4.
    sim::SampledAudio audio(codes_of(levels), vm::now());
    devices.radio_in(&audio);
    std::vector<uint8_t> busy(samples);
    int32_t decoded = 0;
    for (size_t i = 0; i < samples; ++i) {
      vm::run_for(STEP);
      busy[i] = afsk_carrier_detected ? 1 : 0;
      if (ax25_new_msg_rx_flag == 1) {
        ++decoded;
        ax25_new_msg_rx_flag = 0;
      }
    }
    const bool ok = write_all(fds[1], &decoded, sizeof decoded) && write_all(fds[1], busy.data(), busy.size());
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  Run r;
  int32_t decoded = 0;
  std::vector<uint8_t> busy(samples);
  const bool ok = read_all(fds[0], &decoded, sizeof decoded) && read_all(fds[0], busy.data(), busy.size());
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "velmora-carrier: a run of the board failed\n");
    std::exit(1);
  }
  r.decoded = decoded;
  r.busy.assign(busy.begin(), busy.end());
  return r;
}

double busy_percent(const std::vector<bool>& busy, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) {
    n += busy[i] ? 1 : 0;
  }
  return to > from ? 100.0 * static_cast<double>(n) / static_cast<double>(to - from) : 0;
}

// A transmission as the station's own modulator makes it: 60 flags of
// preamble, an APRS frame, 8 flags of tail.
std::vector<double> transmission(double amplitude) {
  sim::afsk_gen::Burst b;
  b.frames.push_back(sim::afsk_gen::ui_frame({"APRS"}, {"QX4AB", 9}, {{"WIDE1", 1}, {"WIDE2", 1}},
                                             "!4916.72N/01925.38E>088/036/A=001234 mobile, monitoring 145.500"));
  b.preamble_flags = 60;
  b.trailer_flags = 8;
  return sim::afsk_gen::modulate(sim::afsk_gen::hdlc_bits(b), static_cast<uint32_t>(RATE), amplitude);
}

// The audio of a transmission `lead` samples after the start, under noise
// of the radio's passband at `snr_db` (+inf: silence), `tail` samples after.
std::vector<double> channel(const std::vector<double>& tx, size_t lead, size_t tail, double snr_db, double signal_rms,
                            uint32_t seed) {
  std::vector<double> levels(lead + tx.size() + tail, 0.0);
  for (size_t i = 0; i < tx.size(); ++i) {
    levels[lead + i] = tx[i];
  }
  if (std::isfinite(snr_db)) {
    const std::vector<double> n = noise(levels.size(), signal_rms / std::pow(10.0, snr_db / 20), SHAPES[0], seed);
    for (size_t i = 0; i < levels.size(); ++i) {
      levels[i] += n[i];
    }
  }
  return levels;
}

// Detector samples from `start` to the first busy one before `end`; `end`
// when there is none.
size_t first_busy(const Run& r, size_t start, size_t end) {
  size_t rise = start;
  while (rise < end && !r.busy[rise]) {
    ++rise;
  }
  return rise;
}

void rise_and_fall() {
  constexpr double AMPLITUDE = 1000;  // codes: about -12 dB of full swing
  const double signal_rms = AMPLITUDE / std::sqrt(2.0);
  const double bit_samples = 9600 * BIT_S;
  // The rise over starts spread across a bit, each under noise of its own:
  // one start and one stretch of noise can make it look far better or worse
  // than it is.
  constexpr int RISE_STARTS = 32;
  constexpr double RISE_BITS_AT_MOST = 100;  // of the preamble: none by then is "never"
  std::printf("rise and fall (transmission of 60 flags, a 90-byte frame, 8 flags; tone peak %.0f codes;\n"
              "rise over %d starts across a bit, each with noise of its own)\n",
              AMPLITUDE, RISE_STARTS);
  std::printf("  %-36s %11s %10s %9s %9s %8s\n", "channel", "rise median", "rise worst", "fall/bit", "busy %",
              "decoded");
  struct Case {
    const char* name;
    double snr_db;  // noise in the radio passband; +inf: silence
  };
  const Case cases[] = {{"silence before and after", INFINITY}, {"noise, SNR 20 dB", 20}, {"noise, SNR 10 dB", 10},
                        {"noise, SNR 6 dB", 6},                  {"noise, SNR 3 dB", 3},   {"noise, SNR 0 dB", 0}};
  const std::vector<double> tx = transmission(AMPLITUDE);
  const size_t lead = static_cast<size_t>(RATE * 0.5);
  const auto seed_of = [](const Case& c, int k) { return 7u + static_cast<uint32_t>(c.snr_db) + 1000u * k; };
  for (const Case& c : cases) {
    std::vector<double> rises;
    const size_t rise_samples = static_cast<size_t>(RISE_BITS_AT_MOST * bit_samples);
    const std::vector<double> preamble(tx.begin(), tx.begin() + static_cast<std::ptrdiff_t>(4 * rise_samples));
    for (int k = 0; k < RISE_STARTS; ++k) {
      // A bit is 32 samples of the audio, 8 of the detector.
      const size_t at = lead + static_cast<size_t>(k);
      const Run r = run(channel(preamble, at, 0, c.snr_db, signal_rms, seed_of(c, k + 1)));
      const size_t start = (at + 3) / 4;
      const size_t until = std::min(r.busy.size(), start + rise_samples);
      const size_t rise = first_busy(r, start, until);
      rises.push_back(rise == until ? RISE_BITS_AT_MOST
                                    : static_cast<double>(rise - start) / bit_samples +
                                          static_cast<double>(4 * start - at) / (4 * bit_samples));
    }
    std::sort(rises.begin(), rises.end());
    const auto text = [](double bits) {
      char t[16];
      if (bits >= RISE_BITS_AT_MOST) {
        std::snprintf(t, sizeof t, "never");
      } else {
        std::snprintf(t, sizeof t, "%.1f", bits);
      }
      return std::string(t);
    };
    const Run r = run(channel(tx, lead, static_cast<size_t>(RATE * 0.3), c.snr_db, signal_rms, seed_of(c, 0)));
    const size_t start = lead / 4, end = (lead + tx.size()) / 4;
    // The first moment it reads clear again after the end of the
    // transmission; or, when it was clear already, the last moment it read
    // busy before the end (negative).
    size_t clear_at = end;
    if (r.busy[end - 1]) {
      while (clear_at < r.busy.size() && r.busy[clear_at]) {
        ++clear_at;
      }
    } else {
      while (clear_at > start && !r.busy[clear_at - 1]) {
        --clear_at;
      }
    }
    const double fall = static_cast<double>(clear_at) - static_cast<double>(end);
    std::printf("  %-36s %11s %10s %9.1f %9.1f %8d\n", c.name, text(rises[rises.size() / 2]).c_str(),
                text(rises.back()).c_str(), fall / bit_samples, busy_percent(r.busy, start, end), r.decoded);
    std::fflush(stdout);
  }
}

void false_busy(double seconds) {
  const double levels_rms[] = {1, 3, 10, 30, 100, 300, 1000, 2000};
  std::printf("busy on noise alone, per cent of the time (%.0f s a level; rms in ADC codes, full swing +-2048)\n",
              seconds);
  std::printf("  %-30s", "noise");
  for (const double rms : levels_rms) {
    std::printf(" %6.0f", rms);
  }
  std::printf("\n");
  uint32_t seed = 1;
  for (const NoiseShape& shape : SHAPES) {
    std::printf("  %-30s", shape.name);
    for (const double rms : levels_rms) {
      const Run r = run(noise(static_cast<size_t>(RATE * seconds), rms, shape, seed++));
      std::printf(" %6.2f", busy_percent(r.busy, 0, r.busy.size()));
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  const Run quiet = run(std::vector<double>(static_cast<size_t>(RATE * seconds), 0.0));
  std::printf("  %-30s %6.2f\n", "silence (mid-scale)", busy_percent(quiet.busy, 0, quiet.busy.size()));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  sim::Args args("velmora-carrier",
                 "usage: velmora-carrier [--seconds S]\n"
                 "How soon the carrier detector rises and falls on a transmission, and how often it\n"
                 "reads busy on noise alone: S virtual seconds of noise a level (default 20).\n",
                 argc, argv);
  while (args.next()) {
    if (args.is("--seconds")) {
      seconds = args.number(0.1, 3600);
    } else {
      args.fail("unknown argument " + args.arg());
    }
  }
  std::printf("velmora carrier detector, %s demodulator\n",
              _AFSK_DEMOD == AFSK_DEMOD_BALANCED ? "balanced" : "correlator");
  rise_and_fall();
  false_busy(seconds);
  return 0;
}
