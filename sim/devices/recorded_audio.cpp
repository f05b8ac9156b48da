#include "devices/recorded_audio.h"

#include "devices/sampled_audio.h"
#include "vm/timer.h"

namespace sim {

namespace {
constexpr vm::cycles_t CYCLES_PER_SAMPLE = vm::CORE_HZ / SampledAudio::RATE;
}  // namespace

RecordedAudio::RecordedAudio(const WavFile& file, double gain, vm::cycles_t* start)
    : codes_(file, gain), start_(start) {}

uint16_t RecordedAudio::sample_at(vm::cycles_t at) {
  if (*start_ == vm::NEVER) {
    // The sampling timer runs from the last step of the start-up on: this
    // is the receiver's first reading.
    if (!vm::tim7().running()) {
      return vm::AUDIO_MID_SCALE;
    }
    *start_ = at;
  }
  if (at < *start_) {
    return vm::AUDIO_MID_SCALE;
  }
  const vm::cycles_t n = (at - *start_) / CYCLES_PER_SAMPLE;
  return n < codes_.size() ? codes_.at(n) : vm::AUDIO_MID_SCALE;
}

vm::cycles_t RecordedAudio::end() const {
  return *start_ == vm::NEVER ? vm::NEVER : *start_ + codes_.size() * CYCLES_PER_SAMPLE;
}

}  // namespace sim
