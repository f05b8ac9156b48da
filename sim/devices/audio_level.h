// The audio level at the radio input over a heard frame, on the scale
// soundcard modems show for setting a radio's volume: the level is the
// span of the audio peak to peak, 100 for half the ADC's range (200 at full
// scale), mark and space the amplitude of each tone on the same scale (flat
// audio at level 50 shows about 25 each; a de-emphasised receiver shows
// mark louder than space). Worked out from the very readings the station's
// sampling interrupt took.
#pragma once

#include <string>
#include <vector>

#include "aprs/ax25.h"
#include "vm/audio.h"

namespace sim {

struct AudioLevel {
  int level = 0, mark = 0, space = 0;
};
// "level 48 (mark 26 / space 22)"
std::string audio_level_text(const AudioLevel& level);

// Passes the readings of an input through and keeps those of the last few
// seconds, with their times.
class AudioLevelMeter : public vm::AudioSource {
 public:
  // `input` must outlive the meter.
  explicit AudioLevelMeter(vm::AudioSource& input);
  uint16_t sample_at(vm::cycles_t at) override;
  // The level of the readings taken from `from` to `to` (zero for none).
  AudioLevel level(vm::cycles_t from, vm::cycles_t to) const;

 private:
  vm::AudioSource& input_;
  std::vector<uint16_t> codes_;
  std::vector<vm::cycles_t> times_;
  size_t count_ = 0;  // readings so far; the ring holds the last codes_.size()
};

// How long a decoded frame took on air at 1200 bit/s, from its opening
// flag to its closing one (stuffed bits left out).
vm::cycles_t frame_air_time(const AX25Msg& msg);

}  // namespace sim
