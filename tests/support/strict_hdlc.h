// A strict HDLC deframer for the bits on the line (NRZI undone): between two
// flags, every run of five ones must be followed by a stuffed zero, the last
// one before the closing flag included, and the bits must make whole bytes
// with a good FCS. Tolerant receivers let the missing zero before a flag pass;
// this one drops such a frame.
#pragma once

#include <cstdint>
#include <vector>

#include <string>

#include "support/ax25_frames.h"
#include "support/tx_queue.h"

// A UI frame whose FCS ends, as sent (high byte last, least significant bit
// first, stuffed), in five ones: the last run needs its stuffed zero right
// before the closing flag.
inline std::vector<uint8_t> frame_ending_in_five_ones() {
  for (int n = 0;; ++n) {
    const std::string text = ">five ones " + std::to_string(n);
    std::vector<uint8_t> frame = ax25_frame("QX4AB", "APRS", std::vector<uint8_t>(text.begin(), text.end()));
    int ones = 0;
    bool stuffing_last = false;  // the last data bit is followed by a stuffed zero
    for (uint8_t b : with_fcs(frame)) {
      for (int i = 0; i < 8; ++i) {
        ones = (b >> i) & 1 ? ones + 1 : 0;
        stuffing_last = ones == 5;
        ones = stuffing_last ? 0 : ones;
      }
    }
    if (stuffing_last) {
      return frame;
    }
  }
}

// The frames (FCS removed) that pass; `broken` counts those that do not.
inline std::vector<std::vector<uint8_t>> strict_hdlc_frames(const std::vector<bool>& line, int* broken = nullptr) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<size_t> flag_ends;  // index after each flag's last bit
  uint8_t window = 0;             // last eight line bits, newest in bit 7
  for (size_t i = 0; i < line.size(); ++i) {
    window = static_cast<uint8_t>((window >> 1) | (line[i] ? 0x80 : 0));
    if (i >= 7 && window == 0x7E) {
      flag_ends.push_back(i + 1);
    }
  }
  for (size_t f = 0; f + 1 < flag_ends.size(); ++f) {
    const size_t from = flag_ends[f];
    const size_t to = flag_ends[f + 1] - 8;  // where the next flag begins
    if (to <= from) {
      continue;  // flags back to back
    }
    std::vector<bool> bits;
    int ones = 0;
    bool ok = true;
    for (size_t i = from; i < to && ok; ++i) {
      if (ones == 5) {
        ok = !line[i];  // the stuffed zero, dropped
        ones = 0;
        continue;
      }
      ones = line[i] ? ones + 1 : 0;
      bits.push_back(line[i]);
    }
    ok = ok && ones < 5 && !bits.empty() && bits.size() % 8 == 0;
    std::vector<uint8_t> bytes(bits.size() / 8);
    for (size_t k = 0; ok && k < bits.size(); ++k) {
      bytes[k / 8] = static_cast<uint8_t>(bytes[k / 8] | (bits[k] ? 1u << (k % 8) : 0u));
    }
    ok = ok && bytes.size() >= 3;
    if (ok) {
      const std::vector<uint8_t> body(bytes.begin(), bytes.end() - 2);
      ok = with_fcs(body) == bytes;
      if (ok) {
        frames.push_back(body);
      }
    }
    if (!ok && broken != nullptr) {
      ++*broken;
    }
  }
  return frames;
}
