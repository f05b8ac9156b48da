// Analog audio at the board's pins, as device models provide it.
#pragma once

#include <cstdint>

#include "vm/vm.h"

namespace vm {

// A signal at an analog input: the 12-bit code (0..4095) an ideal converter
// would give for the level at virtual time `at`. Models are asked in
// non-decreasing time order within one boot.
class AudioSource {
 public:
  AudioSource() = default;
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;
  virtual ~AudioSource() = default;
  virtual uint16_t sample_at(cycles_t at) = 0;
};

constexpr uint16_t AUDIO_MID_SCALE = 2048;  // an idle input rests half-way

}  // namespace vm
