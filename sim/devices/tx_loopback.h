// One station's transmission as radio audio at a receiver, in process: the
// bursts a RadioTx capture holds (still growing while PTT is keyed) played
// at their own virtual times plus a delay, each DAC sample held for its
// 1/9600 s, silence (mid-scale) between bursts.
#pragma once

#include <cstddef>

#include "devices/radio_tx.h"
#include "vm/audio.h"

namespace sim {

// ADC codes per DAC step: the level a --audio-out recording has when it is
// played back with --audio-in (wav_codes maps 16 WAV units to one code).
constexpr double TX_LOOPBACK_GAIN = RADIO_TX_WAV_SCALE / 16.0;

class TxLoopback : public vm::AudioSource {
 public:
  TxLoopback(const RadioTx& radio, vm::cycles_t delay, double gain = TX_LOOPBACK_GAIN)
      : radio_(radio), delay_(delay), gain_(gain) {}
  uint16_t sample_at(vm::cycles_t at) override;

 private:
  const RadioTx& radio_;
  vm::cycles_t delay_;
  double gain_;
  size_t burst_ = 0;  // first burst that may still play: time only runs on
};

}  // namespace sim
