// Recorded or generated audio at an analog input: ADC codes at the 38 400 Hz
// the sampling interrupt reads at. Sample 0 plays at virtual time `origin`;
// before and after, the input rests at mid-scale. The position depends on
// virtual time alone, so it carries on across reboots.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/audio.h"

namespace sim {

// std::lround for the levels of a recording (well inside the range of long),
// in line: it runs for every sample of a recording, and the library's is a
// call. The two comparisons add up rather than branch: which way a level
// rounds is as random as the recording, and a branch would be mispredicted
// half the time.
inline long round_half_away(double x) {
  const long whole = static_cast<long>(x);           // towards zero
  const double rest = x - static_cast<double>(whole);  // exact: the two lie within 1
  return whole + static_cast<long>(rest >= 0.5) - static_cast<long>(rest <= -0.5);
}

class SampledAudio : public vm::AudioSource {
 public:
  static constexpr uint32_t RATE = 38400;
  SampledAudio(std::vector<uint16_t> codes, vm::cycles_t origin);
  // The ADC code of a level given in codes around mid-scale, clamped.
  static uint16_t code_of(double centred);
  uint16_t sample_at(vm::cycles_t at) override;
  // Virtual time at which the audio has played out.
  vm::cycles_t end() const;

 private:
  std::vector<uint16_t> codes_;
  vm::cycles_t origin_;
};

}  // namespace sim
