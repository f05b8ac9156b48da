/*
 * Plays a table of ADC codes as a function of virtual time: sample_at turns the cycles since the
 * origin into an index, and code_of makes such codes from levels centred on zero.
 */
#include "devices/sampled_audio.h"

#include <algorithm>

namespace sim {

namespace {
constexpr vm::cycles_t CYCLES_PER_SAMPLE = vm::CORE_HZ / SampledAudio::RATE;
// A whole number of cycles per sample keeps the index from drifting over a long recording.
static_assert(vm::CORE_HZ % SampledAudio::RATE == 0);
constexpr long ADC_FULL_SCALE = 4095;
}  // namespace

SampledAudio::SampledAudio(std::vector<uint16_t> codes, vm::cycles_t origin)
    : codes_(std::move(codes)), origin_(origin) {}

uint16_t SampledAudio::code_of(double centred) {
  return static_cast<uint16_t>(std::clamp(round_half_away(centred) + vm::AUDIO_MID_SCALE, 0L, ADC_FULL_SCALE));
}

uint16_t SampledAudio::sample_at(vm::cycles_t at) {
  if (at < origin_) {
    return vm::AUDIO_MID_SCALE;
  }
  const vm::cycles_t n = (at - origin_) / CYCLES_PER_SAMPLE;
  return n < codes_.size() ? codes_[n] : vm::AUDIO_MID_SCALE;
}

vm::cycles_t SampledAudio::end() const { return origin_ + codes_.size() * CYCLES_PER_SAMPLE; }

}  // namespace sim
