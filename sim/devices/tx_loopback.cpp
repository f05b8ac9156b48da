/*
 * Replays a transmitter's captured bursts as receiver input, shifted by a fixed delay. sample_at
 * resumes at burst_ and passes a burst for good once it is released and played out, so successive
 * calls must not go back in time.
 */
#include "devices/tx_loopback.h"

#include "devices/sampled_audio.h"

namespace sim {

namespace {
constexpr vm::cycles_t CYCLES_PER_DAC_SAMPLE = vm::CORE_HZ / RADIO_TX_SAMPLE_RATE;
static_assert(vm::CORE_HZ % RADIO_TX_SAMPLE_RATE == 0);
}  // namespace

uint16_t TxLoopback::sample_at(vm::cycles_t at) {
  const std::vector<TxBurst>& bursts = radio_.bursts();
  for (; burst_ < bursts.size(); ++burst_) {
    const TxBurst& b = bursts[burst_];
    const vm::cycles_t start = b.keyed_at + delay_;
    if (at < start) {
      break;
    }
    const vm::cycles_t n = (at - start) / CYCLES_PER_DAC_SAMPLE;
    if (n < b.samples.size()) {
      // A DAC value of 128 is the zero line and lands on mid-scale.
      return SampledAudio::code_of((b.samples[n] - 128.0) * gain_);
    }
    if (b.released_at == vm::NEVER) {
      break;  // still on air: its next samples are yet to come
    }
  }
  return vm::AUDIO_MID_SCALE;
}

}  // namespace sim
