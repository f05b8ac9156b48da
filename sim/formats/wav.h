// Mono PCM WAV files as the radio's receive audio.
#pragma once

#include <cstdint>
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

// Band-limited (windowed-sinc) resampling to `rate` samples per second.
std::vector<int16_t> wav_resample(const WavData& in, uint32_t rate);

// The receiver's audio at the ADC input from a WAV file, for SampledAudio:
// resampled, a full-scale sample (times `gain`) spanning the whole 12-bit
// range, clamped.
std::vector<uint16_t> wav_codes(const WavData& wav, double gain);

}  // namespace sim
