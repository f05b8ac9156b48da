// Bits on the line, NRZI undone, as the demodulator hands them on: each
// input byte is eight bits, least significant first. Each bit goes through
// the deframer (and so the FX.25 tag window and block collector), then the
// readings of a bit period as the sampling interrupt runs them (a receive
// pass in every eighth, a tag search step in the others), then the main
// loop's block and decoded-frame steps. After the input, flags until a
// block under way is whole.
//
// Checks: every frame in the mailbox has a good FCS and the form of a UI
// frame; the host gets exactly those, KISS-wrapped, that fit its buffer;
// at the end no block holds the mailbox.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aprs/afsk.h"
#include "aprs/ax25.h"
#include "aprs/digi.h"
#include "drivers/serial.h"
#include "fuzz/fuzz_station.h"
#include "fx25/fx25_rx.h"
#include "main.h"
#include "vm/usart.h"

namespace {

constexpr size_t FX25_INPUT_MAX = 1024;  // room for the largest block twice
constexpr int READINGS_PER_BIT = 32;
constexpr int READINGS_PER_RX_PASS = 12;
constexpr size_t FLAG_BITS_AFTER = 8 * 300;  // more than the largest block
// The longest the loop can spend on one frame: its KISS form to the host.
constexpr vm::cycles_t FRAME_WORK_MAX = vm::ms(700);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FX25_INPUT_MAX) {
    return -1;
  }
  fuzz_radio_side_bring_up(false);
  fuzz_digi_as_at_reset(DIGI_OFF, 0);
  fuzz_deadline(vm::now() + (size * 8 / (8 * AX25_MIN_FRAME_LEN) + 2) * FRAME_WORK_MAX);

  std::vector<uint8_t> line;
  const vm::Subscription host = vm::usart1().on_transmit([&](uint8_t byte, vm::cycles_t) { line.push_back(byte); });
  std::vector<uint8_t> expected;
  const auto bit = [&](bool b) {
    fuzz_require(hdlc_parse(&main_afsk.hdlc, b, &main_afsk.rx_fifo), "the receive queue overran");
    for (int r = 0; r < READINGS_PER_BIT; ++r) {
      if (r % READINGS_PER_RX_PASS == 1) {
        ax25_poll(&main_ax25);
      } else {
        fx25_rx_search(&main_ax25);
      }
    }
    fx25_rx_poll(&main_ax25);  // as a pass of the loop does
    if (ax25_new_msg_rx_flag == 1) {
      const std::vector<uint8_t> kiss =
          fuzz_kiss_data_frame(fuzz_checked_heard_frame(ax25_rxed_frame.raw_data, ax25_rxed_frame.raw_msg_len));
      if (kiss.size() < TX_BUFFER_1_LN) {
        expected.insert(expected.end(), kiss.begin(), kiss.end());
      }
      main_rx_frame_handle();
    }
  };
  for (size_t i = 0; i < size * 8; ++i) {
    bit(((data[i / 8] >> (i % 8)) & 1u) != 0);
  }
  for (size_t i = 0; i < FLAG_BITS_AFTER && fx25_rx_collecting(); ++i) {
    bit(((HDLC_FLAG >> (i % 8)) & 1u) != 0);
  }
  fx25_rx_poll(&main_ax25);
  fuzz_require(!fx25_rx_collecting() && !main_ax25.mailbox_lent, "a block still holds the mailbox");
  while (main_kiss_srl_ctx.srl_tx_state != SRL_TX_IDLE) {
    platform_wait();
  }
  fuzz_require(line == expected, "the host got other than the frames heard");
  return 0;
}
