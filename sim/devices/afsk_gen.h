// A transmitting station, as a device model: AX.25 frames with their FCS,
// HDLC framing with bit stuffing, NRZI and continuous-phase Bell 202 tones,
// written independently of the firmware's modulator so that each can check
// the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/sampled_audio.h"

namespace sim::afsk_gen {

using Bytes = std::vector<uint8_t>;

struct Address {
  std::string call;  // up to six characters
  uint8_t ssid = 0;
  bool repeated = false;  // H bit, for path entries
};

// Address field, control 0x03, PID 0xF0 and `info`; no FCS.
Bytes ui_frame(const Address& dst, const Address& src, const std::vector<Address>& path, const std::string& info);
// One address as it goes on air; `last` sets the extension bit.
Bytes address(const Address& a, bool last);
// The frame followed by its FCS, low byte first.
Bytes with_fcs(const Bytes& frame);

struct Burst {
  std::vector<Bytes> frames;  // each sent with its FCS appended
  int preamble_flags = 32;
  int flags_between = 1;  // a shared flag: frames back to back
  int trailer_flags = 4;
};
// The bits on air before NRZI: flags unstuffed, frame bytes LSB first with
// a zero after every five ones.
std::vector<bool> hdlc_bits(const Burst& burst);
// NRZI (a zero is a tone change) starting on mark, continuous phase, at
// `rate` samples per second; values within +-amplitude.
std::vector<double> modulate(const std::vector<bool>& bits, uint32_t rate, double amplitude);

// The burst as ADC codes around mid-scale, for SampledAudio.
std::vector<uint16_t> codes(const Burst& burst, double amplitude_codes);

}  // namespace sim::afsk_gen
