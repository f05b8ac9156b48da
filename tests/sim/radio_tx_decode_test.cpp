// The transmit capture's frame decoder against the firmware's modulator.
#include <gtest/gtest.h>

#include <vector>

#include "aprs/afsk_modulator.h"
#include "aprs/audio_io.h"
#include "aprs/ax25_encoder.h"
#include "main.h"
#include "devices/radio_tx.h"
#include "vm/board.h"

namespace {

// Each frame makes a round trip: the encoder queues it, the modulator's interrupt routine is
// called directly in a loop for its samples, and the decoder must give back the same bytes from
// them.
TEST(RadioTxDecode, RecoversFramesOfEveryByteValue) {
  vm::power_on();
  RCC->APB2ENR = RCC_APB2ENR_IOPCEN;
  RCC->APB1ENR = RCC_APB1ENR_TIM4EN;
  DA_Init();
  std::vector<uint8_t> long_frame{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0, 0xA2, 0xB0, 0x68, 0x82, 0x84, 0x40, 0x61, 0x03, 0xF0};
  // 0x7E has the bit pattern of an HDLC flag, so these bytes survive only if a zero is stuffed
  // after five ones in a row and taken out again; 200 bytes of 0xFF need one after every fifth
  // bit.
  long_frame.insert(long_frame.end(), 200, 0x7E);
  for (const std::vector<uint8_t>& frame : {long_frame, std::vector<uint8_t>(200, 0x7E), std::vector<uint8_t>(200, 0xFF),
                                            std::vector<uint8_t>{0x00, 0x7F, 0x1B, 0xFE, 0x3F},
                                            std::vector<uint8_t>{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0, 0xA2, 0xB0,
                                                                 0x68, 0x82, 0x84, 0x40, 0x61, 0x03, 0xF0, 0x7E, 0x7E}}) {
    AFSK_Init(&main_afsk);
    ax25_init(&main_ax25, &main_afsk, false, nullptr);
    ax25_sendRaw(&main_ax25, frame.data(), static_cast<uint16_t>(frame.size()));
    afsk_txStart(&main_afsk);
    sim::TxBurst burst;
    while (main_afsk.sending) {
      const uint8_t s = AFSK_DAC_ISR(&main_afsk);
      // The call that ends the transmission clears `sending`, and its return value is left out so
      // that the burst's length still gives the bit count below.
      if (main_afsk.sending) {
        burst.samples.push_back(s);
      }
    }
    const std::vector<sim::AirFrame> frames = sim::radio_tx_decode(burst);
    ASSERT_EQ(frames.size(), 1u) << frame.size() << " bytes of " << int{frame[0]};
    EXPECT_EQ(frames[0].bytes, frame);
    // It ends with its closing flag; the eight flags of the tail follow.
    constexpr vm::cycles_t CYCLES_PER_BIT = 8 * vm::CORE_HZ / sim::RADIO_TX_SAMPLE_RATE;
    // Eight samples make a bit: 16000 samples would be 2000 bits, with the frame's end expected
    // 1936 bits after keying.
    const size_t bits = burst.samples.size() / 8;
    EXPECT_EQ(frames[0].end, burst.keyed_at + (bits - 8 * 8) * CYCLES_PER_BIT) << frame.size() << " bytes";
  }
}

}  // namespace
