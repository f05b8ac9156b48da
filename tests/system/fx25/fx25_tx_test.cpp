// FX.25 transmit: frames into code blocks in the modem's transmit queue,
// byte for byte as Dire Wolf's encoder makes them (fx25_vectors.h), the
// choice of the block, the frames that go plain, and the modulator sending
// the block without stuffing.
#include "fx25/fx25_tx.h"

#include <gtest/gtest.h>

#include <vector>

#include "aprs/afsk_modulator.h"
#include "aprs/ax25_encoder.h"
#include "main.h"
#include "support/ax25_frames.h"
#include "support/modem_bench.h"
#include "support/tx_queue.h"
#include "system/fx25/fx25_vectors.h"

namespace {

std::vector<uint8_t> tag_bytes(uint64_t tag) {
  std::vector<uint8_t> b;
  for (int i = 0; i < 8; ++i) {
    b.push_back(static_cast<uint8_t>(tag >> (8 * i)));
  }
  return b;
}

// Bits of the HDLC frame (both flags, stuffing) as a plain transmitter sends it.
size_t stuffed_bits(const std::vector<uint8_t>& frame_with_fcs) {
  size_t bits = 16;
  int ones = 0;
  for (const uint8_t b : frame_with_fcs) {
    for (int i = 0; i < 8; ++i) {
      ++bits;
      ones = (b >> i) & 1 ? ones + 1 : 0;
      if (ones == 5) {
        ++bits;
        ones = 0;
      }
    }
  }
  return bits;
}

std::vector<uint8_t> without_fcs(const std::vector<uint8_t>& frame) { return {frame.begin(), frame.end() - 2}; }

class Fx25Tx : public ::testing::Test {
 protected:
  void SetUp() override {
    AFSK_Init(&afsk);
    ax25_init(&ctx, &afsk, false, nullptr);
  }
  bool send_raw(const std::vector<uint8_t>& frame, uint8_t check_len) {
    return ax25_sendRaw_fx25(&ctx, check_len, frame.data(), static_cast<uint16_t>(frame.size()));
  }
  Afsk afsk{};
  AX25Ctx ctx{};
};

TEST_F(Fx25Tx, BlocksAreTheVectorsByteForByte) {
  for (const Fx25Vector& v : FX25_VECTORS) {
    SetUp();
    ASSERT_TRUE(send_raw(without_fcs(v.frame), v.check_len)) << "tag " << int(v.tag);
    std::vector<uint8_t> expected = tag_bytes(fx25_codes[v.tag - 1].tag);
    expected.insert(expected.end(), v.data.begin(), v.data.end());
    expected.insert(expected.end(), v.check.begin(), v.check.end());
    EXPECT_EQ(afsk.tx_unstuffed, expected.size());
    EXPECT_EQ(drain_tx_queue(afsk), expected) << "tag " << int(v.tag);
  }
}

// UI frames of every length from the shortest to beyond the largest block:
// each goes in the smallest block of its check-byte count whose data part
// holds it, or plain when none does.
TEST_F(Fx25Tx, SmallestBlockThatHoldsTheFrameOrPlain) {
  for (const uint8_t check_len : {16, 32, 64}) {
    for (size_t info = 0; info <= 240; ++info) {
      SetUp();
      std::vector<uint8_t> text(info);
      for (size_t i = 0; i < info; ++i) {
        text[i] = static_cast<uint8_t>(i % 3 == 0 ? 0x7E : 'a' + i % 26);  // some stuffing
      }
      const std::vector<uint8_t> frame = ax25_frame("QX1AB", "APRS", text);
      const size_t need = (stuffed_bits(with_fcs(frame)) + 7) / 8;
      const fx25_code_t* best = nullptr;
      for (const fx25_code_t& c : fx25_codes) {
        if (c.check_len == check_len && c.data_len >= need && (best == nullptr || c.data_len < best->data_len)) {
          best = &c;
        }
      }
      const bool fx25 = send_raw(frame, check_len);
      ASSERT_EQ(fx25, best != nullptr) << info << " bytes, " << int(check_len);
      const std::vector<uint8_t> queued = drain_tx_queue(afsk);
      if (best == nullptr) {
        EXPECT_EQ(queued, queued_frame(with_fcs(frame)));
        EXPECT_EQ(afsk.tx_unstuffed, 0);
      } else {
        ASSERT_EQ(queued.size(), FX25_TAG_LEN + fx25_block_len(*best));
        EXPECT_EQ(std::vector<uint8_t>(queued.begin(), queued.begin() + 8), tag_bytes(best->tag));
      }
    }
  }
}

// No FX.25 asked for, or a transmission under way or bytes already queued
// (the block must go as it is from its first byte): the plain frame.
TEST_F(Fx25Tx, PlainWhenNotAskedOrTheModemIsBusy) {
  const std::vector<uint8_t> frame = ax25_frame("QX1AB", "APRS", {'>', 'h', 'i'});
  EXPECT_FALSE(send_raw(frame, 0));
  EXPECT_EQ(drain_tx_queue(afsk), queued_frame(with_fcs(frame)));

  afsk.sending = true;
  EXPECT_FALSE(send_raw(frame, 32));
  EXPECT_EQ(drain_tx_queue(afsk), queued_frame(with_fcs(frame)));

  afsk.sending = false;
  fifo_putc(HDLC_FLAG, &afsk.tx_fifo);
  EXPECT_FALSE(send_raw(frame, 32));
  std::vector<uint8_t> expected{HDLC_FLAG};
  const std::vector<uint8_t> plain = queued_frame(with_fcs(frame));
  expected.insert(expected.end(), plain.begin(), plain.end());
  EXPECT_EQ(drain_tx_queue(afsk), expected);
  EXPECT_EQ(afsk.tx_unstuffed, 0);
}

// On air: the preamble, the tag and the block exactly as queued, without a
// stuffed bit, the trailer; and the next transmission is plain again.
TEST(Fx25TxModulator, SendsTheBlockAsItIs) {
  modem_bench_bring_up();
  ax25_init(&main_ax25, &main_afsk, false, nullptr);
  const Fx25Vector& v = FX25_VECTORS[9];  // runs of ones to stuff: the data part holds them stuffed once
  ASSERT_TRUE(ax25_sendRaw_fx25(&main_ax25, v.check_len, v.frame.data(), static_cast<uint16_t>(v.frame.size() - 2)));
  std::vector<uint8_t> queued = tag_bytes(fx25_codes[v.tag - 1].tag);
  queued.insert(queued.end(), v.data.begin(), v.data.end());
  queued.insert(queued.end(), v.check.begin(), v.check.end());
  afsk_txStart(&main_afsk);

  std::vector<bool> bits;  // the line bits, NRZI undone
  bool tone = true;        // mark, as the transmission starts
  for (long n = 0;; ++n) {
    const uint8_t sample = AFSK_DAC_ISR(&main_afsk);
    if (!main_afsk.sending) {
      EXPECT_EQ(sample, 0);  // the output rests at 0 after the last call
      break;
    }
    if (n % SAMPLEPERBIT == 0) {
      const bool mark = main_afsk.phase_inc == MARK_INC;
      bits.push_back(mark == tone);
      tone = mark;
    }
  }
  std::vector<bool> expected;
  auto put = [&](uint8_t b) {
    for (int i = 0; i < 8; ++i) {
      expected.push_back(((b >> i) & 1) != 0);
    }
  };
  for (int i = 0; i < AFSK_PREAMBLE_FLAGS; ++i) {
    put(HDLC_FLAG);
  }
  for (const uint8_t b : queued) {
    put(b);
  }
  for (int i = 0; i < AFSK_TRAILER_FLAGS; ++i) {
    put(HDLC_FLAG);
  }
  EXPECT_EQ(bits, expected);
  EXPECT_EQ(main_afsk.tx_unstuffed, 0);
}

}  // namespace
