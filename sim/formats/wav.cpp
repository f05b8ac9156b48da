#include "formats/wav.h"

#include <algorithm>
#include <bit>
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
    // A block of the file at a time, straight into the samples. A streamed
    // file may carry a size that runs past its end: take what is there, with
    // room made once for what the file still holds.
    const size_t width = bits / 8;
    out.samples.reserve(std::min<size_t>(size, bytes_left(f.get())) / width);
    uint8_t block[65536];
    size_t taken = 0, got;
    while (taken < size && (got = std::fread(block, 1, std::min<size_t>(sizeof block, size - taken), f.get())) > 0) {
      taken += got;
      const size_t at = out.samples.size();
      out.samples.resize(at + got / width);  // a short read is the end: an odd byte there is dropped
      int16_t* to = out.samples.data() + at;
      if (bits == 8) {
        for (size_t k = 0; k < got; ++k) {
          to[k] = static_cast<int16_t>((block[k] - 128) * 256);
        }
      } else if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, block, got / 2 * 2);  // the file's byte order
      } else {
        for (size_t k = 0; k < got / 2; ++k) {
          to[k] = static_cast<int16_t>(le16(&block[2 * k]));
        }
      }
    }
    return true;
  }
}

namespace {

// Two doubles in one SSE2 register. Each lane is multiplied and added on its
// own and rounded as a double, so a lane's sum is the same chain of
// additions as the scalar loop's.
using Pair = double __attribute__((vector_size(16)));
using Int2 = int32_t __attribute__((vector_size(8)));

// round_half_away of both lanes, clamped to 16 bits. Clamping first keeps
// every level within the converter's range and gives what clamping the
// rounded level would: -32768 and 32767 are whole.
Int2 level_pair(Pair level) {
  const Pair least = {-32768, -32768}, most = {32767, 32767};
  level = level < least ? least : level;
  level = level > most ? most : level;
  const Int2 whole = __builtin_convertvector(level, Int2);  // towards zero
  const Pair rest = level - __builtin_convertvector(whole, Pair);
  // A true comparison is all ones: -1.
  return whole - __builtin_convertvector(rest >= 0.5, Int2) + __builtin_convertvector(rest <= -0.5, Int2);
}

// The recording resampled to `rate`, each output level (rounded, clamped to
// 16 bits) through `map` into the result: the codes of a long recording are
// made without a copy of it at the new rate.
template <typename T, typename Map>
std::vector<T> resample(const WavData& in, uint32_t rate, Map map) {
  std::vector<T> out;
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
  T* const o = out.data();
  const auto first_of = [&](size_t i) {
    return static_cast<long>(static_cast<uint64_t>(i) * in.rate / rate) - half + 1;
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
    o[i] = map(static_cast<int16_t>(std::clamp(round_half_away(acc / kernel_weight[i % phases]), -32768L, 32767L)));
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
  // Inside, two outputs a whole number of cycles apart, `stride` outputs,
  // share a register, one in each lane: they have the same taps, so one
  // load fetches a tap for both and one their inputs. PAIRS such pairs, of
  // outputs 2p and 2p + 1 strides on, are summed side by side, with a tap
  // loaded once for all of them; each sum is a chain of additions that waits
  // on the one before, and the processor works on that many chains at once.
  // A block of 2 * PAIRS strides is worked through output by output of the
  // first stride. Each pair p has a table of its input pairs converted to
  // double once, rather than at every tap; the tables of a block stay in
  // the first-level cache at the usual rates.
  constexpr size_t PAIRS = 6;
  constexpr size_t STRIDE_LEAST = 64;  // outputs: fewer would make the tables mostly overlap
  const size_t stride = static_cast<size_t>(phases * ((STRIDE_LEAST + phases - 1) / phases));
  const size_t stride_span = static_cast<size_t>(stride * in.rate / rate);  // inputs
  const size_t block = 2 * PAIRS * stride;
  std::vector<Pair> kernel_both(phases * taps);
  for (size_t k = 0; k < kernel.size(); ++k) {
    kernel_both[k] = Pair{kernel[k], kernel[k]};
  }
  std::vector<Pair> x;
  for (; i + block <= n && inside(i + block - 1); i += block) {
    const long base = first_of(i);
    const size_t table = static_cast<size_t>(first_of(i + stride - 1) + static_cast<long>(taps) - base);
    x.resize(PAIRS * table);
    for (size_t p = 0; p < PAIRS; ++p) {
      const int16_t* s = &in.samples[static_cast<size_t>(base) + 2 * p * stride_span];
      for (size_t k = 0; k < table; ++k) {
        x[p * table + k] = Pair{static_cast<double>(s[k]), static_cast<double>(s[k + stride_span])};
      }
    }
    size_t phase = i % phases;
    long cycle_first = -phase_first[phase];  // in the block
    for (size_t q = 0; q < stride; ++q) {
      const Pair* h = &kernel_both[phase * taps];
      const Pair* xs = &x[static_cast<size_t>(cycle_first + phase_first[phase])];
      Pair a[PAIRS] = {};
      for (size_t j = 0; j < taps; ++j) {
        const Pair hj = h[j];
        for (size_t p = 0; p < PAIRS; ++p) {
          a[p] += hj * xs[p * table + j];
        }
      }
      const Pair weight = {kernel_weight[phase], kernel_weight[phase]};
      for (size_t p = 0; p < PAIRS; ++p) {
        const Int2 level = level_pair(a[p] / weight);
        o[i + 2 * p * stride + q] = map(static_cast<int16_t>(level[0]));
        o[i + (2 * p + 1) * stride + q] = map(static_cast<int16_t>(level[1]));
      }
      if (++phase == phases) {
        phase = 0;
        cycle_first += cycle_span;
      }
    }
  }
  // Less than a block short of the end, and the end itself.
  for (; i < n; ++i) {
    at_edge(i);
  }
  return out;
}

}  // namespace

std::vector<int16_t> wav_resample(const WavData& in, uint32_t rate) {
  return resample<int16_t>(in, rate, [](int16_t level) { return level; });
}

std::vector<uint16_t> wav_codes(const WavData& wav, double gain) {
  // A sample's code depends on its level alone: each of the 65 536 levels is
  // worked out once, not once for each of the millions of samples of a
  // long recording.
  constexpr long LEVELS = 65536;
  std::vector<uint16_t> code_of_level(LEVELS);
  for (long level = 0; level < LEVELS; ++level) {
    code_of_level[static_cast<size_t>(level)] = SampledAudio::code_of((level - 32768) * gain / 16.0);
  }
  return resample<uint16_t>(wav, SampledAudio::RATE,
                            [&](int16_t level) { return code_of_level[static_cast<size_t>(level + 32768)]; });
}

}  // namespace sim
