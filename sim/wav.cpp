#include "wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint16_t WAV_FORMAT_PCM = 1;
constexpr uint16_t WAV_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr vm::cycles_t CYCLES_PER_SAMPLE = vm::CORE_HZ / WavAudioSource::RATE;
static_assert(vm::CORE_HZ % WavAudioSource::RATE == 0);

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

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
    // A streamed file may carry a size that runs past its end: take what is there.
    std::vector<uint8_t> raw;
    uint8_t block[65536];
    size_t got;
    while (raw.size() < size && (got = std::fread(block, 1, std::min<size_t>(sizeof block, size - raw.size()),
                                                  f.get())) > 0) {
      raw.insert(raw.end(), block, block + got);
    }
    if (bits == 8) {
      out.samples.reserve(raw.size());
      for (const uint8_t b : raw) {
        out.samples.push_back(static_cast<int16_t>((b - 128) * 256));
      }
    } else {
      out.samples.reserve(raw.size() / 2);
      for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        out.samples.push_back(static_cast<int16_t>(le16(&raw[i])));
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
  if (in.rate == rate) {
    return in.samples;
  }
  const size_t n = static_cast<size_t>(static_cast<double>(in.samples.size() - 1) * rate / in.rate) + 1;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const double pos = static_cast<double>(i) * in.rate / rate;
    const size_t k = static_cast<size_t>(pos);
    const double frac = pos - static_cast<double>(k);
    const double a = in.samples[k];
    const double b = k + 1 < in.samples.size() ? in.samples[k + 1] : a;
    out.push_back(static_cast<int16_t>(std::lround(a + (b - a) * frac)));
  }
  return out;
}

WavAudioSource::WavAudioSource(const WavData& wav, double gain, vm::cycles_t origin) : origin_(origin) {
  const std::vector<int16_t> samples = wav_resample(wav, RATE);
  codes_.reserve(samples.size());
  for (const int16_t s : samples) {
    const long code = std::lround(s * gain / 16.0) + vm::AUDIO_MID_SCALE;
    codes_.push_back(static_cast<uint16_t>(std::clamp(code, 0L, 4095L)));
  }
}

uint16_t WavAudioSource::sample_at(vm::cycles_t at) {
  if (at < origin_) {
    return vm::AUDIO_MID_SCALE;
  }
  const vm::cycles_t n = (at - origin_) / CYCLES_PER_SAMPLE;
  return n < codes_.size() ? codes_[n] : vm::AUDIO_MID_SCALE;
}

vm::cycles_t WavAudioSource::end() const { return origin_ + codes_.size() * CYCLES_PER_SAMPLE; }
