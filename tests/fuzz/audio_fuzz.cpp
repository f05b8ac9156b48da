// Radio audio at the ADC into the whole receive chain: the input is what the
// receiver puts on the audio pin, one 8-bit sample per byte (the top bits of
// the 12-bit code) at the 38 400 Hz the sampling interrupt reads the data
// register at. The demodulator, the deframer, the AX.25 receiver and the
// main loop's decoded-frame step take it as on the chip; what the station
// sends on the host port must be KISS data frames holding AX.25 frames whose
// checksum was good on air, each short enough for the host buffer, and the
// station must be done with the last of them soon after the audio ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aprs/ax25.h"
#include "aprs/digi.h"
#include "fx25/fx25_rx.h"
#include "fuzz/fuzz_station.h"
#include "main.h"
#include "station_config.h"
#include "devices/sampled_audio.h"
#include "devices/station_devices.h"
#include "vm/usart.h"

namespace {

// About 0.2 s of audio: room for one short frame with a short preamble.
// Frames back to back, and long ones, are the HDLC harness's to try on the
// receive queue at a fraction of the cost.
constexpr size_t MAX_SAMPLES = 8192;
// After the audio: the last frame's delivery into the mailbox and its KISS
// form (at most the port's transmit buffer) on the line at 9600 baud.
constexpr vm::cycles_t DRAIN_LIMIT = vm::ms(700);

bool station_busy() {
  return ax25_new_msg_rx_flag != 0 || main_ax25.deliver_len != 0 ||
         main_kiss_srl_ctx.srl_tx_state != SRL_TX_IDLE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MAX_SAMPLES) {
    return -1;
  }
  std::vector<uint16_t> codes(size);
  for (size_t i = 0; i < size; ++i) {
    codes[i] = static_cast<uint16_t>(data[i] << 4 | data[i] >> 4);
  }

  fuzz_radio_side_bring_up(true);
  fuzz_digi_as_at_reset(_DIGI_MODE, _DIGI_VISCOUS_DELAY);

  std::vector<uint8_t> line;
  const vm::Subscription host =
      vm::usart1().on_transmit([&](uint8_t byte, vm::cycles_t) { line.push_back(byte); });
  sim::SampledAudio audio(std::move(codes), vm::now());
  sim::StationDevices devices;  // the radio hears the input
  devices.radio_in(&audio);

  // Every frame the receiver hands the loop is checked there, and the host
  // must get exactly those, KISS-wrapped, that fit its transmit buffer.
  std::vector<uint8_t> expected;
  const vm::cycles_t audio_end = audio.end();
  fuzz_deadline(audio_end + DRAIN_LIMIT);
  while (vm::now() < audio_end || station_busy()) {
    platform_wait();
    fx25_rx_poll(&main_ax25);  // a block the input made a tag for, as a pass of the loop does
    if (ax25_new_msg_rx_flag == 1) {
      const std::vector<uint8_t> kiss =
          fuzz_kiss_data_frame(fuzz_checked_heard_frame(ax25_rxed_frame.raw_data, ax25_rxed_frame.raw_msg_len));
      if (kiss.size() < TX_BUFFER_1_LN) {
        expected.insert(expected.end(), kiss.begin(), kiss.end());
      }
      main_rx_frame_handle();  // as a pass of the loop does
      digi_send_pending();
    }
  }
  fuzz_require(line == expected, "the host got other than the frames heard");
  return 0;
}
