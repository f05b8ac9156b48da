#include "wav.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

namespace sim {

namespace {

constexpr uint16_t WAV_FORMAT_PCM = 1;
constexpr uint16_t WAV_FORMAT_EXTENSIBLE = 0xFFFE;

// The radio input's band limit: far above the audio a receiver delivers, and
// low enough that the filter's transition band ends below the 19.2 kHz
// Nyquist limit of the ADC's 38.4 kHz readings, so no recorded noise folds
// back into the tones.
constexpr double WAV_BAND_LIMIT_HZ = 12000;
constexpr double WAV_KERNEL_LOBES = 8;  // sinc zero crossings on each side

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Bytes from the position to the end of a file; 0 when it cannot tell.
size_t bytes_left(std::FILE* f) {
  const long at = std::ftell(f);
  if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) {
    return 0;
  }
  const long end = std::ftell(f);
  std::fseek(f, at, SEEK_SET);
  return end > at ? static_cast<size_t>(end - at) : 0;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool wav_read(const std::string& path, WavData& out, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t riff[12];
  if (std::fread(riff, 1, sizeof riff, f.get()) != sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    error = path + ": not a RIFF WAVE file";
    return false;
  }
  bool have_fmt = false;
  uint16_t channels = 0, bits = 0;
  out = WavData{};
  for (;;) {
    uint8_t head[8];
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) {
      error = path + ": no data chunk";
      return false;
    }
    const uint32_t size = le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      uint8_t fmt[40] = {};
      if (size < 16 || size > sizeof fmt || std::fread(fmt, 1, size, f.get()) != size) {
        error = path + ": bad fmt chunk";
        return false;
      }
      uint16_t format = le16(fmt);
      if (format == WAV_FORMAT_EXTENSIBLE && size >= 26) {
        format = le16(fmt + 24);  // first two bytes of the sub-format GUID
      }
      channels = le16(fmt + 2);
      out.rate = le32(fmt + 4);
      bits = le16(fmt + 14);
      if (format != WAV_FORMAT_PCM || channels != 1 || (bits != 8 && bits != 16) || out.rate == 0) {
        error = path + ": only mono 8- or 16-bit PCM is supported";
        return false;
      }
      have_fmt = true;
      if ((size & 1u) != 0) {
        std::fgetc(f.get());
      }
      continue;
    }
    if (std::memcmp(head, "data", 4) != 0) {
      if (std::fseek(f.get(), static_cast<long>(size + (size & 1u)), SEEK_CUR) != 0) {
        error = path + ": truncated chunk";
        return false;
      }
      continue;
    }
    if (!have_fmt) {
      error = path + ": data before fmt chunk";
      return false;
    }
    // A streamed file may carry a size that runs past its end: take what is
    // there, with room made once for what the file still holds.
    std::vector<uint8_t> raw;
    raw.reserve(std::min<size_t>(size, bytes_left(f.get())));
    uint8_t block[65536];
    size_t got;
    while (raw.size() < size && (got = std::fread(block, 1, std::min<size_t>(sizeof block, size - raw.size()),
                                                  f.get())) > 0) {
      raw.insert(raw.end(), block, block + got);
    }
    if (bits == 8) {
      out.samples.resize(raw.size());
      for (size_t i = 0; i < raw.size(); ++i) {
        out.samples[i] = static_cast<int16_t>((raw[i] - 128) * 256);
      }
    } else {
      out.samples.resize(raw.size() / 2);
      for (size_t i = 0; i < raw.size() / 2; ++i) {
        out.samples[i] = static_cast<int16_t>(le16(&raw[2 * i]));
      }
    }
    return true;
  }
}

std::vector<int16_t> wav_resample(const WavData& in, uint32_t rate) {
  std::vector<int16_t> out;
  if (in.samples.empty() || in.rate == 0) {
    return out;
  }
  // Cut-off in cycles per input sample, and the half-width of the kernel.
  const double cut = std::min({WAV_BAND_LIMIT_HZ, 0.5 * rate, 0.5 * in.rate}) / in.rate;
  const long half = static_cast<long>(std::ceil(WAV_KERNEL_LOBES / (2 * cut)));
  const size_t n = static_cast<size_t>(static_cast<double>(in.samples.size() - 1) * rate / in.rate) + 1;
  const long last = static_cast<long>(in.samples.size()) - 1;
  // Output sample i lies at in.rate * i / rate input samples: its fraction
  // of an input sample takes one of rate / gcd values, so the windowed-sinc
  // taps are computed once per fraction, not per output sample.
  const uint64_t phases = rate / std::gcd(rate, in.rate);
  const size_t taps = static_cast<size_t>(2 * half);
  std::vector<double> kernel(phases * taps);
  std::vector<double> kernel_weight(phases);
  for (uint64_t ph = 0; ph < phases; ++ph) {
    const double frac = static_cast<double>(ph * in.rate % rate) / rate;
    double weight = 0;
    for (size_t j = 0; j < taps; ++j) {
      const double t = frac + static_cast<double>(half - 1 - static_cast<long>(j));
      const double x = M_PI * 2 * cut * t;
      const double h = (x == 0 ? 1.0 : std::sin(x) / x) * (0.5 + 0.5 * std::cos(M_PI * t / half));  // Hann window
      kernel[ph * taps + j] = h;
      weight += h;
    }
    kernel_weight[ph] = weight;
  }
  // Each output sample sums its taps in the same order, whichever loop
  // serves it: inside the recording several sums run side by side, and at
  // its edges taps outside it are left out.
  out.resize(n);
  const auto first_of = [&](size_t i) {
    return static_cast<long>(static_cast<uint64_t>(i) * in.rate / rate) - half + 1;
  };
  const auto finish = [&](size_t i, size_t phase, double acc) {
    out[i] = static_cast<int16_t>(std::clamp(round_half_away(acc / kernel_weight[phase]), -32768L, 32767L));
  };
  const auto at_edge = [&](size_t i) {
    const long first = first_of(i);
    const double* h = &kernel[(i % phases) * taps];
    double acc = 0;
    for (size_t j = 0; j < taps; ++j) {
      const long k = first + static_cast<long>(j);
      if (k >= 0 && k <= last) {
        acc += h[j] * in.samples[static_cast<size_t>(k)];
      }
    }
    finish(i, i % phases, acc);
  };
  const auto inside = [&](size_t i) { return first_of(i) >= 0 && first_of(i) + static_cast<long>(taps) - 1 <= last; };
  // Output i's first input sample is that of its phase i % phases within a
  // cycle of `phases` outputs, which spans a whole number of input samples:
  // the loop inside steps from one output to the next without a division.
  std::vector<long> phase_first(phases);
  for (uint64_t ph = 0; ph < phases; ++ph) {
    phase_first[ph] = static_cast<long>(ph * in.rate / rate);
  }
  const long cycle_span = static_cast<long>(phases * in.rate / rate);
  size_t i = 0;
  for (; i < n && !inside(i); ++i) {
    at_edge(i);
  }
  // Inside, a run of outputs at a time, with the input they read converted
  // to double once rather than at every tap. LANES sums run side by side:
  // each is a chain of additions that waits on the one before, and the
  // processor works on that many chains at once.
  constexpr size_t RUN = 1024;
  constexpr size_t LANES = 8;
  std::vector<double> x;
  while (i + LANES <= n && inside(i + LANES - 1)) {
    size_t end = std::min(i + RUN, n);
    while (!inside(end - 1)) {
      --end;
    }
    end = i + (end - i) / LANES * LANES;
    const long base = first_of(i);
    x.assign(in.samples.begin() + base, in.samples.begin() + first_of(end - 1) + static_cast<long>(taps));
    size_t phase = i % phases;
    long cycle_first = first_of(i) - phase_first[phase] - base;  // in x
    for (; i < end; i += LANES) {
      size_t ph[LANES];
      const double* h[LANES];
      const double* xs[LANES];
      for (size_t l = 0; l < LANES; ++l) {
        ph[l] = phase;
        h[l] = &kernel[phase * taps];
        xs[l] = &x[static_cast<size_t>(cycle_first + phase_first[phase])];
        if (++phase == phases) {
          phase = 0;
          cycle_first += cycle_span;
        }
      }
      double a[LANES] = {};
      for (size_t j = 0; j < taps; ++j) {
        for (size_t l = 0; l < LANES; ++l) {
          a[l] += h[l][j] * xs[l][j];
        }
      }
      for (size_t l = 0; l < LANES; ++l) {
        finish(i + l, ph[l], a[l]);
      }
    }
  }
  for (; i < n; ++i) {
    at_edge(i);
  }
  return out;
}

std::vector<uint16_t> wav_codes(const WavData& wav, double gain) {
  const std::vector<int16_t> resampled = wav_resample(wav, SampledAudio::RATE);
  // A sample's code depends on its level alone: each of the 65 536 levels is
  // worked out once, not once for each of the millions of samples of a
  // long recording.
  constexpr long LEVELS = 65536;
  std::vector<uint16_t> code_of_level(LEVELS);
  for (long level = 0; level < LEVELS; ++level) {
    code_of_level[static_cast<size_t>(level)] = SampledAudio::code_of((level - 32768) * gain / 16.0);
  }
  std::vector<uint16_t> codes(resampled.size());
  for (size_t i = 0; i < resampled.size(); ++i) {
    codes[i] = code_of_level[static_cast<size_t>(resampled[i] + 32768)];
  }
  return codes;
}

}  // namespace sim
