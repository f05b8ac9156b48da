// Bytes from the host on the KISS port: the input is what the host puts on
// the USART1 receive line, byte after byte at 9600 baud. The port's receive
// interrupt, the host receive ring, the KISS reception and the transmit path
// take it as on the chip, and the modulator puts the frames on air. What the
// radio sends, decoded from the DAC's audio by the strict deframer, must be
// frames the host sent, whole and in order: each byte for byte one of the
// data frames (command 0x00) that a KISS parser cuts from the input, never
// one with a broken escape. Every plain UI frame of moderate length must go
// on air too, unless the station counted a frame lost for want of room or
// of a clear channel (the input may set P and SlotTime so that a frame
// cannot leave within the channel's wait).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KissCommunication.h"
#include "aprs/afsk.h"
#include "channel_access.h"
#include "fuzz/fuzz_station.h"
#include "vm/usart.h"

namespace {

constexpr size_t HOST_INPUT_MAX = 1024;
// Frames this short with the form of a UI frame always fit the ring, the
// KISS buffer and the transmit queue.
constexpr size_t SURELY_SENT_MAX = 200;
// Longest time one frame can take: the longest wait for the channel, then
// the longest preamble and tail the host can set (KISS TXDELAY and TXtail
// of 255, 383 flags each) around a full transmit queue of 512 bytes,
// stuffed, at 1200 bit/s.
constexpr vm::cycles_t TX_MAX = vm::ms(CHANNEL_WAIT_MAX_MS + 2 * 2560 + 4000);

struct HostFrame {
  std::vector<uint8_t> data;
  bool surely_sent;
};

// The data frames in the stream as a KISS parser cuts them: from one FEND to
// the next (what comes before the first FEND is a frame cut at its start),
// command byte 0x00 (data, port 0), FESC TFEND and FESC TFESC unescaped, any
// other escaped byte dropped with its FESC, and a FESC right before the FEND
// a broken frame.
std::vector<HostFrame> host_data_frames(const uint8_t* data, size_t size) {
  std::vector<HostFrame> frames;
  size_t i = 0;
  while (i < size && data[i] != FEND) {
    ++i;
  }
  while (i < size) {
    size_t end = i + 1;
    while (end < size && data[end] != FEND) {
      ++end;
    }
    if (end == size) {
      break;  // not closed
    }
    const size_t body = i + 1;
    if (end > body && data[body] == 0x00) {
      HostFrame f{{}, false};
      bool broken = false;
      for (size_t k = body + 1; k < end; ++k) {
        if (data[k] != FESC) {
          f.data.push_back(data[k]);
        } else if (k + 1 == end) {
          broken = true;
        } else {
          ++k;
          if (data[k] == TFEND) {
            f.data.push_back(FEND);
          } else if (data[k] == TFESC) {
            f.data.push_back(FESC);
          }
        }
      }
      f.surely_sent = end - i + 1 <= SURELY_SENT_MAX && fuzz_is_ui_frame(f.data);
      if (!broken) {
        frames.push_back(std::move(f));
      }
    }
    i = end;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > HOST_INPUT_MAX) {
    return -1;
  }
  fuzz_radio_side_bring_up(false);
  kiss_host_rx_arm(main_kiss_srl_ctx_ptr);

  const FuzzRadio radio;
  const uint32_t lost_before = uint32_t{kiss_host_no_room} + kiss_host_overrun + channel_busy_drops;
  vm::usart1().inject(data, size);

  size_t fends = 0;
  for (size_t i = 0; i < size; ++i) {
    fends += data[i] == FEND;
  }
  fuzz_deadline(vm::now() + size * vm::usart1().char_time() + (fends + 1) * TX_MAX);
  // The main loop's host step until the line is quiet, the modem idle and
  // the ring has nothing more to give.
  size_t idle_passes = 0;
  while (idle_passes <= fends + 1) {
    platform_wait();
    const bool sent = kiss_host_rx_poll(&main_ax25, &main_afsk);
    const bool idle =
        !sent && !main_afsk.sending && vm::usart1().line_backlog() == 0 && kiss_host_bytes_waiting() == 0;
    idle_passes = idle ? idle_passes + 1 : 0;
  }

  const std::vector<HostFrame> host = host_data_frames(data, size);
  const bool none_lost = uint32_t{kiss_host_no_room} + kiss_host_overrun + channel_busy_drops == lost_before;
  size_t next = 0;  // host frames matched so far
  for (const std::vector<uint8_t>& air : radio.frames_on_air()) {
    while (next < host.size() && host[next].data != air) {
      fuzz_require(!(host[next].surely_sent && none_lost), "a frame the host sent never went on air");
      ++next;
    }
    fuzz_require(next < host.size(), "on air, but not a frame the host sent");
    ++next;
  }
  for (; next < host.size(); ++next) {
    fuzz_require(!(host[next].surely_sent && none_lost), "a frame the host sent never went on air");
  }
  return 0;
}
