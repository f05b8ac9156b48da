// Mono PCM WAV files as the radio's receive audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/audio.h"

// Samples of a mono 8- or 16-bit PCM file, as signed 16-bit values.
struct WavData {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};
// Reads `path`; on failure returns false with the reason in `error`.
bool wav_read(const std::string& path, WavData& out, std::string& error);

// Linear-interpolation resampling to `rate` samples per second.
std::vector<int16_t> wav_resample(const WavData& in, uint32_t rate);

// The receiver's audio at the ADC input, from a WAV file: resampled to the
// 38 400 Hz the sampling interrupt reads at, a full-scale sample (times
// `gain`) spanning the whole 12-bit range, clamped. Sample 0 plays at virtual
// time `origin`; before and after the file the input rests at mid-scale. The
// position depends on virtual time alone, so it carries on across reboots.
class WavAudioSource : public vm::AudioSource {
 public:
  static constexpr uint32_t RATE = 38400;
  WavAudioSource(const WavData& wav, double gain, vm::cycles_t origin);
  uint16_t sample_at(vm::cycles_t at) override;
  // Virtual time at which the file has played out.
  vm::cycles_t end() const;

 private:
  std::vector<uint16_t> codes_;
  vm::cycles_t origin_;
};
