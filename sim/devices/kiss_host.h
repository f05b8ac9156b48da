// The host computer on the station's KISS port (USART1): frames it receives,
// deframed by its own KISS decoder, and frames it sends, one at a time, as a
// careful host would: each once the station's host reception is armed, its
// transmitter idle and the previous frame has left the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "vm/listeners.h"
#include "vm/vm.h"

namespace sim {

struct KissFrame {
  vm::cycles_t at = 0;         // end of its closing FEND on the line
  uint8_t command = 0;         // type and port byte
  std::vector<uint8_t> data;   // unescaped
};

// A KISS data frame on port 0, escaped, between FENDs.
std::vector<uint8_t> kiss_wrap(const std::vector<uint8_t>& frame);

// KISS deframing of a byte stream: FEND both ends and opens frames; empty
// frames between FENDs are skipped; unknown escapes are dropped.
class KissDeframer {
 public:
  // Returns true when `byte` completed a frame, which is then in `frame`.
  bool push(uint8_t byte, vm::cycles_t at, KissFrame& frame);

 private:
  bool in_frame_ = false;
  bool escape_ = false;
  std::vector<uint8_t> bytes_;
};

// Splits a raw KISS byte stream into pieces that each end with a FEND
// closing a frame, kept byte for byte (garbage and extra FENDs go with the
// frame that follows them; a tail without closing FEND is the last piece).
std::vector<std::vector<uint8_t>> kiss_split_stream(const std::vector<uint8_t>& stream);

class KissHost : public vm::Clocked {
 public:
  // Wired to USART1 while it exists.
  KissHost();
  // Raw KISS bytes of a frame to send when the station is ready for it.
  void send(std::vector<uint8_t> raw_frame);
  size_t pending() const { return outbox_.size(); }
  const std::vector<KissFrame>& received() const { return received_; }
  const std::vector<uint8_t>& received_bytes() const { return bytes_; }
  // Called for each received frame, and for each frame handed to the line.
  vm::Subscription on_frame(std::function<void(const KissFrame&)> listener) {
    return frame_listeners_.add(std::move(listener));
  }
  vm::Subscription on_sent(std::function<void(const std::vector<uint8_t>&)> listener) {
    return sent_listeners_.add(std::move(listener));
  }

  void on_due(vm::cycles_t at) override;

 private:
  KissDeframer deframer_;
  std::vector<KissFrame> received_;
  std::vector<uint8_t> bytes_;
  std::deque<std::vector<uint8_t>> outbox_;
  vm::cycles_t poll_origin_;  // the host looks at the station on a grid from here
  vm::Listeners<const KissFrame&> frame_listeners_;
  vm::Listeners<const std::vector<uint8_t>&> sent_listeners_;
  vm::Subscription line_;
};

}  // namespace sim
