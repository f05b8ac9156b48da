// Test helpers for the modem's transmit queue.
#pragma once

#include <cstdint>
#include <vector>

#include "aprs/afsk.h"

// An independent bitwise CRC-16/X.25 register step.
inline uint16_t test_crc_step(uint8_t c, uint16_t crc) {
  crc ^= c;
  for (int i = 0; i < 8; ++i) {
    crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

inline uint16_t test_fcs(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc = test_crc_step(b, crc);
  }
  return static_cast<uint16_t>(~crc);
}

// Empties the queue and returns its raw content.
inline std::vector<uint8_t> drain_tx_queue(Afsk& afsk) {
  std::vector<uint8_t> out;
  while (!fifo_isempty(&afsk.tx_fifo)) {
    out.push_back(fifo_pop(&afsk.tx_fifo));
  }
  return out;
}

// The queue bytes of a frame as the encoder should write them: flag, each
// byte with 0x7E/0x7F/0x1B escaped, flag.
inline std::vector<uint8_t> queued_frame(const std::vector<uint8_t>& frame_with_fcs) {
  std::vector<uint8_t> q{0x7E};
  for (uint8_t b : frame_with_fcs) {
    if (b == 0x7E || b == 0x7F || b == 0x1B) {
      q.push_back(0x1B);
    }
    q.push_back(b);
  }
  q.push_back(0x7E);
  return q;
}

inline std::vector<uint8_t> with_fcs(std::vector<uint8_t> frame) {
  const uint16_t fcs = test_fcs(frame);
  frame.push_back(static_cast<uint8_t>(fcs & 0xFF));
  frame.push_back(static_cast<uint8_t>(fcs >> 8));
  return frame;
}
