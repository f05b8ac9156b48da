// A recording at the radio's receive input, played from a WAV file in
// constant memory: from a given moment of virtual time, or from the moment
// the station's receiver listens (the first reading of its sampling
// interrupt), so that a recording made from power-on is heard whole
// whatever the start-up takes. Before and after, the input rests at
// mid-scale. The position depends on virtual time alone, so it carries on
// across reboots.
#pragma once

#include <string>

#include "formats/wav.h"
#include "vm/audio.h"

namespace sim {

class RecordedAudio : public vm::AudioSource {
 public:
  // `start` holds the moment sample 0 plays, vm::NEVER for "when the
  // receiver listens", which then sets it; it may live in memory shared
  // with the processes of later boots. `file` and `start` must outlive this.
  RecordedAudio(const WavFile& file, double gain, vm::cycles_t* start);
  uint16_t sample_at(vm::cycles_t at) override;
  // Virtual time at which the audio has played out (NEVER before it starts).
  vm::cycles_t end() const;
  bool failed() const { return codes_.failed(); }

 private:
  WavCodeStream codes_;
  vm::cycles_t* start_;
};

}  // namespace sim
