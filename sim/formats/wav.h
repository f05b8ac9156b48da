// Mono PCM WAV files as the radio's receive audio.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/sampled_audio.h"

namespace sim {

// Samples of a mono 8- or 16-bit PCM file, as signed 16-bit values.
struct WavData {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};
// Reads `path`; on failure returns false with the reason in `error`.
bool wav_read(const std::string& path, WavData& out, std::string& error);

// A mono 8- or 16-bit PCM file, open for reading its samples a piece at a
// time, from any process forked after it was opened.
class WavFile {
 public:
  WavFile() = default;
  ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;
  // False with the reason in `error` when `path` is not such a file.
  bool open(const std::string& path, std::string& error);
  uint32_t rate() const { return rate_; }
  size_t samples() const { return samples_; }
  double seconds() const { return rate_ != 0 ? static_cast<double>(samples_) / rate_ : 0; }
  const std::string& path() const { return path_; }
  // Samples [first, first + n) as signed 16-bit values; false on a read error.
  bool read(size_t first, size_t n, int16_t* out) const;

 private:
  std::FILE* f_ = nullptr;
  std::string path_;
  uint32_t rate_ = 0;
  unsigned width_ = 2;
  long data_at_ = 0;
  size_t samples_ = 0;
};

// Band-limited (windowed-sinc) resampling to `rate` samples per second.
std::vector<int16_t> wav_resample(const WavData& in, uint32_t rate);

// The receiver's audio at the ADC input from a WAV file, for SampledAudio:
// resampled, a full-scale sample (times `gain`) spanning the whole 12-bit
// range, clamped.
std::vector<uint16_t> wav_codes(const WavData& wav, double gain);

// The codes wav_codes gives for a whole file, made a piece of a few seconds
// at a time: a recording of any length plays in constant memory, and a
// code can be asked for out of order (a reboot carries on further in).
class WavCodeStream {
 public:
  // `file` must outlive the stream.
  WavCodeStream(const WavFile& file, double gain);
  ~WavCodeStream();
  size_t size() const { return size_; }
  // Code n, n < size().
  uint16_t at(size_t n) {
    if (n - piece_first_ >= piece_.size()) {
      load(n);
    }
    return piece_[n - piece_first_];
  }
  // A read of the file failed: silence stood in for what it missed.
  bool failed() const { return failed_; }

 private:
  static constexpr size_t PIECE = 2 * SampledAudio::RATE;
  void load(size_t n);
  struct Resampling;
  const WavFile& file_;
  std::unique_ptr<Resampling> resampling_;
  size_t size_ = 0;
  std::vector<uint16_t> piece_;
  size_t piece_first_ = 0;
  bool failed_ = false;
};

}  // namespace sim
