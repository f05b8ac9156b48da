// Host computer model on the KISS port.
#include "devices/kiss_host.h"

#include "aprs/afsk.h"
#include "drivers/serial.h"
#include "main.h"
#include "vm/usart.h"

namespace sim {

namespace {
constexpr uint8_t K_FEND = 0xC0, K_FESC = 0xDB, K_TFEND = 0xDC, K_TFESC = 0xDD;
constexpr vm::cycles_t POLL = vm::ms(1);
}  // namespace

// Bytes equal to a delimiter are swapped for two-byte escapes: C0 41 DB goes out as C0 00 DB DC 41
// DB DD C0.
std::vector<uint8_t> kiss_wrap(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> k{K_FEND, 0x00};
  for (uint8_t b : frame) {
    if (b == K_FEND) {
      k.insert(k.end(), {K_FESC, K_TFEND});
    } else if (b == K_FESC) {
      k.insert(k.end(), {K_FESC, K_TFESC});
    } else {
      k.push_back(b);
    }
  }
  k.push_back(K_FEND);
  return k;
}

// One FEND can close a frame and open the next: C0 00 41 C0 42 C0 yields command 00 with data 41,
// then command 42 with no data. `frame` is written only when the result is true.
bool KissDeframer::push(uint8_t byte, vm::cycles_t at, KissFrame& frame) {
  if (byte == K_FEND) {
    const bool complete = in_frame_ && !bytes_.empty();
    if (complete) {
      frame.at = at;
      frame.command = bytes_.front();
      frame.data.assign(bytes_.begin() + 1, bytes_.end());
    }
    in_frame_ = true;
    // A FEND straight after a FESC still ends the frame, so the pending escape must not reach into
    // the next one.
    escape_ = false;
    bytes_.clear();
    return complete;
  }
  if (!in_frame_) {
    return false;
  }
  if (escape_) {
    escape_ = false;
    if (byte == K_TFEND) {
      bytes_.push_back(K_FEND);
    } else if (byte == K_TFESC) {
      bytes_.push_back(K_FESC);
    }
    return false;
  }
  if (byte == K_FESC) {
    escape_ = true;
    return false;
  }
  bytes_.push_back(byte);
  return false;
}

std::vector<std::vector<uint8_t>> kiss_split_stream(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> pieces;
  std::vector<uint8_t> current;
  bool opened = false, body = false;
  for (uint8_t b : stream) {
    current.push_back(b);
    if (b != K_FEND) {
      // Bytes ahead of the first FEND don't count as a body. For 41 C0 C0 00 42 C0 43 the pieces
      // are 41 C0 C0 00 42 C0 and the tail 43; joined, they give the stream again.
      body = body || opened;
      continue;
    }
    if (body) {
      pieces.push_back(current);
      current.clear();
    }
    opened = true;
    body = false;
  }
  if (!current.empty()) {
    pieces.push_back(current);
  }
  return pieces;
}

KissHost::KissHost()
    : poll_origin_(vm::now()), line_(vm::usart1().on_transmit([this](uint8_t byte, vm::cycles_t at) {
        bytes_.push_back(byte);
        KissFrame f;
        if (deframer_.push(byte, at, f)) {
          received_.push_back(f);
          frame_listeners_.notify(received_.back());
        }
      })) {}

void KissHost::send(std::vector<uint8_t> raw_frame) {
  outbox_.push_back(std::move(raw_frame));
  // An idle host makes no events: only a host with frames to send keeps looking.
  if (due() == vm::NEVER) {
    // Picks the first grid point strictly after now: 2.3 ms past the origin gives 3 ms, and
    // exactly 2 ms also gives 3 ms.
    schedule(poll_origin_ + ((vm::now() - poll_origin_) / POLL + 1) * POLL);
  }
}

void KissHost::on_due(vm::cycles_t at) {
  const bool ready =
      main_kiss_srl_ctx.srl_rx_state == SRL_RXING && !main_afsk.sending && vm::usart1().line_backlog() == 0;
  if (ready && !outbox_.empty()) {
    // The frame leaves the outbox before the listeners run, so pending() no longer counts it when
    // they are called.
    const std::vector<uint8_t> frame = std::move(outbox_.front());
    outbox_.pop_front();
    vm::usart1().inject(frame.data(), frame.size());
    sent_listeners_.notify(frame);
  }
  // Polling goes on while frames wait, whether or not this look sent one; at most one frame leaves
  // per look.
  if (!outbox_.empty()) {
    schedule(at + POLL);
  }
}

}  // namespace sim
