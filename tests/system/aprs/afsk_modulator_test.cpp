// AFSK modulator: flags, stuffing, NRZI, preamble and trailer counts,
// continuous phase, the end of a transmission.
#include "aprs/afsk_modulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aprs/audio_io.h"
#include "aprs/ax25_encoder.h"
#include "main.h"
#include "support/strict_hdlc.h"
#include "support/board_pin_probe.h"
#include "vm/board.h"
#include "support/modem_bench.h"
#include "vm/board.h"
#include "vm/timer.h"

namespace {

// What a textbook HDLC/NRZI transmitter sends for a queue: the tone (true =
// mark) of every bit period.
std::vector<bool> reference_tones(const std::vector<uint8_t>& queue) {
  std::vector<bool> bits;
  int ones = 0;
  auto put_byte = [&](uint8_t b, bool stuffed) {
    for (int i = 0; i < 8; ++i) {
      const bool bit = (b >> i) & 1;
      bits.push_back(bit);
      ones = bit ? ones + 1 : 0;
      if (stuffed && ones == 5) {
        bits.push_back(false);
        ones = 0;
      }
    }
  };
  for (int i = 0; i < AFSK_PREAMBLE_FLAGS; ++i) {
    put_byte(0x7E, false);
  }
  for (size_t i = 0; i < queue.size(); ++i) {
    const uint8_t b = queue[i];
    if (b == 0x1B) {
      put_byte(queue[++i], true);
    } else if (b == 0x7E || b == 0x7F) {
      put_byte(b, false);
      ones = 0;
    } else {
      put_byte(b, true);
    }
  }
  for (int i = 0; i < AFSK_TRAILER_FLAGS; ++i) {
    put_byte(0x7E, false);
  }
  std::vector<bool> tones;
  bool mark = true;
  for (bool bit : bits) {
    mark = bit ? mark : !mark;
    tones.push_back(mark);
  }
  return tones;
}

class AfskModulator : public ::testing::Test {
 protected:
  void SetUp() override {
    modem_bench_bring_up();
  }
  void queue(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      fifo_putc(b, &main_afsk.tx_fifo);
    }
  }
  // Runs the generator to the end of the transmission; returns the tone of
  // every bit period and checks the phase on the way.
  std::vector<bool> run() {
    std::vector<bool> tones;
    uint16_t prev_phase = main_afsk.phase_acc;
    for (long n = 0; main_afsk.sending; ++n) {
      const uint8_t s = AFSK_DAC_ISR(&main_afsk);
      if (!main_afsk.sending) {
        EXPECT_EQ(s, 0) << "the ending call rests the output";
        break;
      }
      samples.push_back(s);
      const uint16_t step = static_cast<uint16_t>((main_afsk.phase_acc + SIN_LEN - prev_phase) % SIN_LEN);
      prev_phase = main_afsk.phase_acc;
      EXPECT_EQ(s, sin_sample(main_afsk.phase_acc));
      if (n % SAMPLEPERBIT == 0) {
        tones.push_back(step == MARK_INC);
      } else if (step != (tones.back() ? MARK_INC : SPACE_INC)) {
        ADD_FAILURE() << "tone changed inside bit " << tones.size() - 1;
        break;
      }
      if (step != MARK_INC && step != SPACE_INC) {
        ADD_FAILURE() << "phase jump at sample " << n;
        break;
      }
    }
    return tones;
  }
  std::vector<uint8_t> samples;
};

TEST_F(AfskModulator, EmptyQueueSendsPreambleAndTrailerFlagsThenStops) {
  const uint16_t frames = tx10m;
  afsk_txStart(&main_afsk);
  EXPECT_TRUE(board_pin_shows_active(BOARD_PTT));
  EXPECT_TRUE(vm::tim4().running());
  EXPECT_EQ(tx10m, frames + 1);
  const std::vector<bool> tones = run();
  EXPECT_EQ(samples.size(), 68u * 8 * 8);  // 60 + 8 flags: 4352 samples
  EXPECT_EQ(samples.front(), sin_sample(SPACE_INC));  // the first flag bit is a zero
  EXPECT_EQ(tones, reference_tones({}));
  EXPECT_FALSE(board_pin_shows_active(BOARD_PTT)) << "PTT released";
  EXPECT_FALSE(vm::tim4().running());
}

TEST_F(AfskModulator, FrameBytesAreStuffedAndFlagsAreNot) {
  // Ones in runs of 8 and 16, a flag inside the frame, an escaped flag as
  // data, a stuffing count carried from byte to byte.
  const std::vector<uint8_t> q{0x7E, 0xFF, 0xFF, 0x3F, 0x1B, 0x7E, 0xF8, 0x1B, 0x1B, 0x7F, 0x01, 0x7E};
  queue(q);
  afsk_txStart(&main_afsk);
  EXPECT_EQ(run(), reference_tones(q));
}

TEST_F(AfskModulator, FiveOnesGetAZeroOnlyInData) {
  // 0x1F: five ones then zeros. As data a zero follows the fifth one (a tone
  // change); a flag's six ones carry none.
  queue({0x7E, 0x1F, 0x7E});
  afsk_txStart(&main_afsk);
  const std::vector<bool> tones = run();
  const size_t data = (AFSK_PREAMBLE_FLAGS + 1) * 8;
  ASSERT_GT(tones.size(), data + 9);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(tones[data + i], tones[data - 1]) << i;
  }
  EXPECT_NE(tones[data + 5], tones[data + 4]) << "stuffed zero";
  EXPECT_EQ(tones.size(), (AFSK_PREAMBLE_FLAGS + 3 + AFSK_TRAILER_FLAGS) * 8 + 1u);
}

TEST_F(AfskModulator, FiveOnesEndingTheDataGetTheirZeroBeforeTheClosingFlag) {
  // 0xF8 ends in five ones, and so does the FCS of this frame.
  const std::vector<uint8_t> q{0x7E, 0xF8, 0x7E, 0xF8, 0x7F};
  queue(q);
  afsk_txStart(&main_afsk);
  EXPECT_EQ(run(), reference_tones(q));

  const std::vector<uint8_t> frame = frame_ending_in_five_ones();
  ax25_init(&main_ax25, &main_afsk, false, nullptr);
  ax25_sendRaw(&main_ax25, frame.data(), static_cast<uint16_t>(frame.size()));
  afsk_txStart(&main_afsk);
  std::vector<bool> line;
  bool prev = true;  // the generator starts on the mark tone
  for (const bool mark : run()) {
    line.push_back(mark == prev);
    prev = mark;
  }
  int broken = 0;
  EXPECT_EQ(strict_hdlc_frames(line, &broken), std::vector<std::vector<uint8_t>>{frame});
  EXPECT_EQ(broken, 0);
}

TEST_F(AfskModulator, SecondStartOnlyRearmsTheTrailer) {
  const uint16_t frames = tx10m;
  afsk_txStart(&main_afsk);
  for (int i = 0; i < 1000; ++i) {
    (void)AFSK_DAC_ISR(&main_afsk);
  }
  const uint16_t preamble = main_afsk.preamble_len;
  const uint16_t phase = main_afsk.phase_acc;
  main_afsk.trailer_len = 3;
  afsk_txStart(&main_afsk);
  EXPECT_EQ(main_afsk.preamble_len, preamble);
  EXPECT_EQ(main_afsk.phase_acc, phase);
  EXPECT_EQ(main_afsk.trailer_len, AFSK_TRAILER_FLAGS);
  EXPECT_EQ(tx10m, frames + 1);
}

TEST_F(AfskModulator, EscapeAsLastQueuedByteEndsTheTransmissionAtOnce) {
  queue({0x7E, 'a', 0x1B});
  afsk_txStart(&main_afsk);
  run();
  EXPECT_EQ(samples.size(), (AFSK_PREAMBLE_FLAGS + 2) * 8 * 8u);
  EXPECT_FALSE(board_pin_shows_active(BOARD_PTT));
}

TEST(SinTable, EveryEntryIsTheFormula) {
  for (unsigned i = 0; i < sin_table.size(); ++i) {
    EXPECT_EQ(sin_table[i], static_cast<uint8_t>(std::floor(128.0 + 127.5 * std::sin(2.0 * M_PI * i / 512.0))))
        << i;
  }
}

}  // namespace
