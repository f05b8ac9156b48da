/*
 * Turns AX.25 frames into the audio of a transmission in stages, each working on the result of the
 * one before. ui_frame joins addresses, control bytes and text; hdlc_bits adds the FCS, bit
 * stuffing and flags; modulate makes tone samples of the bits, and codes runs the last two for a
 * whole Burst. Frames must enter a Burst without their FCS, since hdlc_bits appends it.
 */
#include "devices/afsk_gen.h"

#include <cmath>

namespace sim::afsk_gen {
namespace {

constexpr uint8_t FLAG = 0x7E;
constexpr double MARK_HZ = 1200, SPACE_HZ = 2200, BAUD = 1200;
constexpr double TWO_PI = 6.283185307179586;

// Bitwise CRC-16/X.25, independent of the firmware's table.
uint16_t fcs_of(const Bytes& data) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 1u) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return static_cast<uint16_t>(~crc);
}

void put_flag(std::vector<bool>& bits) {
  for (int i = 0; i < 8; ++i) {
    // Six ones in a row mark a flag, so these bits must bypass the stuffing that keeps such a run
    // out of frames.
    bits.push_back(((FLAG >> i) & 1) != 0);
  }
}

}  // namespace

Bytes address(const Address& a, bool last) {
  Bytes out;
  for (size_t i = 0; i < 6; ++i) {
    // Short calls are padded with spaces, longer ones cut at six characters.
    const char c = i < a.call.size() ? a.call[i] : ' ';
    out.push_back(static_cast<uint8_t>(c << 1));
  }
  // SSID 9 in the last address gives 0x60 | 0x12 | 0x01 = 0x73.
  out.push_back(static_cast<uint8_t>(0x60 | ((a.ssid & 0x0F) << 1) | (a.repeated ? 0x80 : 0) | (last ? 1 : 0)));
  return out;
}

Bytes ui_frame(const Address& dst, const Address& src, const std::vector<Address>& path, const std::string& info) {
  Bytes f = address(dst, false);
  const Bytes s = address(src, path.empty());
  f.insert(f.end(), s.begin(), s.end());
  for (size_t i = 0; i < path.size(); ++i) {
    const Bytes r = address(path[i], i + 1 == path.size());
    f.insert(f.end(), r.begin(), r.end());
  }
  f.push_back(0x03);
  f.push_back(0xF0);
  f.insert(f.end(), info.begin(), info.end());
  return f;
}

Bytes with_fcs(const Bytes& frame) {
  Bytes out = frame;
  const uint16_t fcs = fcs_of(frame);
  out.push_back(static_cast<uint8_t>(fcs & 0xFF));
  out.push_back(static_cast<uint8_t>(fcs >> 8));
  return out;
}

std::vector<bool> hdlc_bits(const Burst& burst) {
  std::vector<bool> bits;
  for (int i = 0; i < burst.preamble_flags; ++i) {
    put_flag(bits);
  }
  for (size_t f = 0; f < burst.frames.size(); ++f) {
    int ones = 0;
    for (const uint8_t b : with_fcs(burst.frames[f])) {
      for (int i = 0; i < 8; ++i) {
        const bool bit = ((b >> i) & 1) != 0;
        bits.push_back(bit);
        ones = bit ? ones + 1 : 0;
        // The count runs on across byte borders and through the FCS: 0xFF 0xFF after a zero gains
        // three stuffed zeros.
        if (ones == 5) {
          bits.push_back(false);
          ones = 0;
        }
      }
    }
    const int flags = f + 1 == burst.frames.size() ? burst.trailer_flags : burst.flags_between;
    for (int i = 0; i < flags; ++i) {
      put_flag(bits);
    }
  }
  return bits;
}

std::vector<double> modulate(const std::vector<bool>& bits, uint32_t rate, double amplitude) {
  std::vector<double> out;
  bool mark = true;
  double phase = 0;
  const double samples_per_bit = rate / BAUD;
  double next_bit_at = 0;
  size_t n = 0;
  for (const bool bit : bits) {
    if (!bit) {
      mark = !mark;
    }
    // Bit ends add up as fractions, so rounding does not accumulate: at 44100 samples per second a
    // bit is 36.75 samples, and four bits take 37, 37, 37 and 36.
    next_bit_at += samples_per_bit;
    for (; static_cast<double>(n) < next_bit_at; ++n) {
      out.push_back(amplitude * std::sin(phase));
      phase = std::fmod(phase + TWO_PI * (mark ? MARK_HZ : SPACE_HZ) / rate, TWO_PI);
    }
  }
  return out;
}

std::vector<uint16_t> codes(const Burst& burst, double amplitude_codes) {
  std::vector<uint16_t> out;
  for (const double v : modulate(hdlc_bits(burst), SampledAudio::RATE, amplitude_codes)) {
    out.push_back(SampledAudio::code_of(v));
  }
  return out;
}

}  // namespace sim::afsk_gen
