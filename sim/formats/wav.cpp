#include "formats/wav.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

#include <unistd.h>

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

WavFile::~WavFile() {
  if (f_ != nullptr) {
    std::fclose(f_);
  }
}

bool WavFile::open(const std::string& path, std::string& error) {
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
      rate_ = le32(fmt + 4);
      bits = le16(fmt + 14);
      if (format != WAV_FORMAT_PCM || channels != 1 || (bits != 8 && bits != 16) || rate_ == 0) {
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
    // there (an odd byte at the end is dropped).
    width_ = bits / 8u;
    samples_ = std::min<size_t>(size, bytes_left(f.get())) / width_;
    data_at_ = std::ftell(f.get());
    if (data_at_ < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    path_ = path;
    if (f_ != nullptr) {
      std::fclose(f_);
    }
    f_ = f.release();
    return true;
  }
}

bool WavFile::read(size_t first, size_t n, int16_t* to) const {
  // A block of the file at a time, straight into the samples, each read at
  // its own offset: processes forked from this one read the file as well.
  uint8_t block[65536];
  const size_t per_block = sizeof block / width_;
  for (size_t done = 0; done < n;) {
    const size_t count = std::min(per_block, n - done);
    const size_t bytes = count * width_;
    size_t got = 0;
    while (got < bytes) {
      const ssize_t r = ::pread(fileno(f_), block + got, bytes - got,
                                static_cast<off_t>(data_at_ + (first + done) * width_ + got));
      if (r < 0 && errno == EINTR) {
        continue;
      }
      if (r <= 0) {
        return false;
      }
      got += static_cast<size_t>(r);
    }
    int16_t* out = to + done;
    if (width_ == 1) {
      for (size_t k = 0; k < count; ++k) {
        out[k] = static_cast<int16_t>((block[k] - 128) * 256);
      }
    } else if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, block, count * 2);  // the file's byte order
    } else {
      for (size_t k = 0; k < count; ++k) {
        out[k] = static_cast<int16_t>(le16(&block[2 * k]));
      }
    }
    done += count;
  }
  return true;
}

bool wav_read(const std::string& path, WavData& out, std::string& error) {
  WavFile f;
  out = WavData{};
  if (!f.open(path, error)) {
    return false;
  }
  out.rate = f.rate();
  out.samples.resize(f.samples());
  if (!f.read(0, out.samples.size(), out.samples.data())) {
    error = path + ": read error: " + std::strerror(errno);
    return false;
  }
  return true;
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

// The windowed-sinc taps of a resampling from `in_rate` to `rate`.
// Output sample i lies at in_rate * i / rate input samples: its fraction of
// an input sample takes one of rate / gcd values, so the taps are computed
// once per fraction, not per output sample.
struct Kernel {
  Kernel(uint32_t from_rate, uint32_t to_rate) : in_rate(from_rate), rate(to_rate) {
    // Cut-off in cycles per input sample, and the half-width of the kernel.
    const double cut = std::min({WAV_BAND_LIMIT_HZ, 0.5 * rate, 0.5 * in_rate}) / in_rate;
    half = static_cast<long>(std::ceil(WAV_KERNEL_LOBES / (2 * cut)));
    phases = rate / std::gcd(rate, in_rate);
    taps = static_cast<size_t>(2 * half);
    taps_of.resize(phases * taps);
    weight.resize(phases);
    for (uint64_t ph = 0; ph < phases; ++ph) {
      const double frac = static_cast<double>(ph * in_rate % rate) / rate;
      double w = 0;
      for (size_t j = 0; j < taps; ++j) {
        const double t = frac + static_cast<double>(half - 1 - static_cast<long>(j));
        const double x = M_PI * 2 * cut * t;
        const double h = (x == 0 ? 1.0 : std::sin(x) / x) * (0.5 + 0.5 * std::cos(M_PI * t / half));  // Hann window
        taps_of[ph * taps + j] = h;
        w += h;
      }
      weight[ph] = w;
    }
    both.resize(taps_of.size());
    for (size_t k = 0; k < taps_of.size(); ++k) {
      both[k] = Pair{taps_of[k], taps_of[k]};
    }
    // Output i's first input sample is that of its phase i % phases within a
    // cycle of `phases` outputs, which spans a whole number of input samples.
    phase_first.resize(phases);
    for (uint64_t ph = 0; ph < phases; ++ph) {
      phase_first[ph] = static_cast<long>(ph * in_rate / rate);
    }
    cycle_span = static_cast<long>(phases * in_rate / rate);
    stride = static_cast<size_t>(phases * ((STRIDE_LEAST + phases - 1) / phases));
    stride_span = static_cast<size_t>(stride * in_rate / rate);
  }
  // Outputs of `inputs` input samples.
  size_t outputs(size_t inputs) const {
    return inputs == 0 ? 0 : static_cast<size_t>(static_cast<double>(inputs - 1) * rate / in_rate) + 1;
  }
  // The first input sample output i sums.
  long first_of(size_t i) const { return static_cast<long>(static_cast<uint64_t>(i) * in_rate / rate) - half + 1; }

  static constexpr size_t PAIRS = 6;
  static constexpr size_t STRIDE_LEAST = 64;  // outputs: fewer would make the tables mostly overlap
  uint32_t in_rate, rate;
  long half;
  uint64_t phases;
  size_t taps;
  std::vector<double> taps_of, weight;
  std::vector<Pair> both;
  std::vector<long> phase_first;
  long cycle_span;
  size_t stride, stride_span;
};

// Outputs [begin, end) of the recording of `total` samples resampled, each
// output level (rounded, clamped to 16 bits) through `map` into out[i -
// begin]. `window` holds the input samples from `window_first` on, at least
// those these outputs sum: a long recording is resampled piece by piece,
// with the same result as in one go.
template <typename T, typename Map>
void resample_range(const Kernel& k, const int16_t* window, long window_first, size_t total, size_t begin, size_t end,
                    T* out, Map map) {
  const long last = static_cast<long>(total) - 1;
  const size_t taps = k.taps, phases = k.phases;
  const auto input = [&](long at) { return window[at - window_first]; };
  // Each output sample sums its taps in the same order, whichever loop
  // serves it: inside the recording several sums run side by side, and at
  // its edges taps outside it are left out.
  const auto at_edge = [&](size_t i) {
    const long first = k.first_of(i);
    const double* h = &k.taps_of[(i % phases) * taps];
    double acc = 0;
    for (size_t j = 0; j < taps; ++j) {
      const long at = first + static_cast<long>(j);
      if (at >= 0 && at <= last) {
        acc += h[j] * input(at);
      }
    }
    out[i - begin] = map(static_cast<int16_t>(std::clamp(round_half_away(acc / k.weight[i % phases]), -32768L, 32767L)));
  };
  const auto inside = [&](size_t i) { return k.first_of(i) >= 0 && k.first_of(i) + static_cast<long>(taps) - 1 <= last; };
  size_t i = begin;
  for (; i < end && !inside(i); ++i) {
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
  constexpr size_t PAIRS = Kernel::PAIRS;
  const size_t stride = k.stride, stride_span = k.stride_span;
  const size_t block = 2 * PAIRS * stride;
  std::vector<Pair> x;
  for (; i + block <= end && inside(i + block - 1); i += block) {
    const long base = k.first_of(i);
    const size_t table = static_cast<size_t>(k.first_of(i + stride - 1) + static_cast<long>(taps) - base);
    x.resize(PAIRS * table);
    for (size_t p = 0; p < PAIRS; ++p) {
      const int16_t* s = &window[static_cast<size_t>(base - window_first) + 2 * p * stride_span];
      for (size_t j = 0; j < table; ++j) {
        x[p * table + j] = Pair{static_cast<double>(s[j]), static_cast<double>(s[j + stride_span])};
      }
    }
    size_t phase = i % phases;
    long cycle_first = -k.phase_first[phase];  // in the block
    for (size_t q = 0; q < stride; ++q) {
      const Pair* h = &k.both[phase * taps];
      const Pair* xs = &x[static_cast<size_t>(cycle_first + k.phase_first[phase])];
      Pair a[PAIRS] = {};
      for (size_t j = 0; j < taps; ++j) {
        const Pair hj = h[j];
        for (size_t p = 0; p < PAIRS; ++p) {
          a[p] += hj * xs[p * table + j];
        }
      }
      const Pair weight = {k.weight[phase], k.weight[phase]};
      for (size_t p = 0; p < PAIRS; ++p) {
        const Int2 level = level_pair(a[p] / weight);
        out[i - begin + 2 * p * stride + q] = map(static_cast<int16_t>(level[0]));
        out[i - begin + (2 * p + 1) * stride + q] = map(static_cast<int16_t>(level[1]));
      }
      if (++phase == phases) {
        phase = 0;
        cycle_first += k.cycle_span;
      }
    }
  }
  // Less than a block short of the end, and the end itself.
  for (; i < end; ++i) {
    at_edge(i);
  }
}

// The whole recording resampled to `rate`.
template <typename T, typename Map>
std::vector<T> resample(const WavData& in, uint32_t rate, Map map) {
  std::vector<T> out;
  if (in.samples.empty() || in.rate == 0) {
    return out;
  }
  const Kernel k(in.rate, rate);
  out.resize(k.outputs(in.samples.size()));
  resample_range(k, in.samples.data(), 0, in.samples.size(), 0, out.size(), out.data(), map);
  return out;
}

}  // namespace

std::vector<int16_t> wav_resample(const WavData& in, uint32_t rate) {
  return resample<int16_t>(in, rate, [](int16_t level) { return level; });
}

namespace {

// A sample's code depends on its level alone: each of the 65 536 levels is
// worked out once, not once for each of the millions of samples of a long
// recording.
std::vector<uint16_t> codes_of_levels(double gain) {
  constexpr long LEVELS = 65536;
  std::vector<uint16_t> code_of_level(LEVELS);
  for (long level = 0; level < LEVELS; ++level) {
    code_of_level[static_cast<size_t>(level)] = SampledAudio::code_of((level - 32768) * gain / 16.0);
  }
  return code_of_level;
}

}  // namespace

std::vector<uint16_t> wav_codes(const WavData& wav, double gain) {
  const std::vector<uint16_t> code_of_level = codes_of_levels(gain);
  return resample<uint16_t>(wav, SampledAudio::RATE,
                            [&](int16_t level) { return code_of_level[static_cast<size_t>(level + 32768)]; });
}

struct WavCodeStream::Resampling {
  Resampling(uint32_t in_rate, double gain) : kernel(in_rate, SampledAudio::RATE), code_of_level(codes_of_levels(gain)) {}
  Kernel kernel;
  std::vector<uint16_t> code_of_level;
  std::vector<int16_t> window;
};

WavCodeStream::WavCodeStream(const WavFile& file, double gain)
    : file_(file), resampling_(std::make_unique<Resampling>(file.rate(), gain)) {
  size_ = resampling_->kernel.outputs(file.samples());
}

WavCodeStream::~WavCodeStream() = default;

void WavCodeStream::load(size_t n) {
  const Kernel& k = resampling_->kernel;
  const size_t begin = n - n % PIECE, end = std::min(size_, begin + PIECE);
  // The input samples these outputs sum, as far as the recording has them.
  const long last = static_cast<long>(file_.samples()) - 1;
  const long first = std::max(0L, k.first_of(begin));
  const long past = std::min(last, k.first_of(end - 1) + static_cast<long>(k.taps) - 1) + 1;
  std::vector<int16_t>& window = resampling_->window;
  window.resize(static_cast<size_t>(past - first));
  if (!file_.read(static_cast<size_t>(first), window.size(), window.data())) {
    failed_ = true;
    std::fill(window.begin(), window.end(), int16_t{0});
  }
  piece_.resize(end - begin);
  const std::vector<uint16_t>& code_of_level = resampling_->code_of_level;
  resample_range(k, window.data(), first, file_.samples(), begin, end, piece_.data(),
                 [&](int16_t level) { return code_of_level[static_cast<size_t>(level + 32768)]; });
  piece_first_ = begin;
}

}  // namespace sim
