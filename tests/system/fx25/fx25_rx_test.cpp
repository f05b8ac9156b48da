// FX.25 receive on the bits the demodulator decodes: tags found with up to
// the bit errors they may have, blocks corrected in the main loop up to the
// code's capacity, the plain frame inside when they are not, nothing that
// was not sent, every frame delivered once, and the HDLC receiver keeping
// the frames it hears while the mailbox is not free. The blocks are Dire
// Wolf's (fx25_vectors.h).
#include "fx25/fx25_rx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fx25/fx25_code.h"
#include "system/fx25/fx25_vectors.h"

namespace {

std::vector<AX25Msg> g_heard;
void record(AX25Msg* msg) { g_heard.push_back(*msg); }

struct Air {
  std::vector<bool> bits;  // NRZI undone, in the order sent
  size_t block_at = 0;     // first bit of the block
  void byte(uint8_t b) {
    for (int i = 0; i < 8; ++i) {
      bits.push_back(((b >> i) & 1) != 0);
    }
  }
  void flags(int n) {
    for (int i = 0; i < n; ++i) {
      byte(0x7E);
    }
  }
};

// A transmission of `v`: flags, the tag with `tag_errors` bits flipped, the
// block with the bytes `damaged` changed, flags.
Air transmission(const Fx25Vector& v, int tag_errors, const std::vector<size_t>& damaged = {}) {
  Air air;
  air.flags(20);
  const uint64_t tag = fx25_codes[v.tag - 1].tag;
  uint64_t sent = tag;
  for (int k = 0; k < tag_errors; ++k) {
    sent ^= uint64_t{1} << ((63 + 7 * k) % 64);  // spread over the tag, its last bit first
  }
  for (int i = 0; i < 64; ++i) {
    air.bits.push_back(((sent >> i) & 1) != 0);
  }
  std::vector<uint8_t> block = v.data;
  block.insert(block.end(), v.check.begin(), v.check.end());
  for (const size_t at : damaged) {
    block[at] ^= 0x5A;
  }
  air.block_at = air.bits.size();
  for (const uint8_t b : block) {
    air.byte(b);
  }
  air.flags(10);
  return air;
}

class Fx25Rx : public ::testing::Test {
 protected:
  void SetUp() override {
    AFSK_Init(&afsk);
    ax25_init(&ctx, &afsk, false, record);
    fx25_rx_reset();
    std::memset(static_cast<void*>(&ax25_rxed_frame), 0, sizeof ax25_rxed_frame);
    ax25_new_msg_rx_flag = 0;
    g_heard.clear();
  }
  // Bits as the sampling interrupt takes them: each one through the
  // deframer, then the readings of a bit period, with a receive pass in every
  // fourth; the main loop takes each frame as soon as it is there.
  void receive(const std::vector<bool>& bits, size_t from = 0, size_t to = SIZE_MAX) {
    for (size_t i = from; i < bits.size() && i < to; ++i) {
      ASSERT_TRUE(hdlc_parse(&afsk.hdlc, bits[i], &afsk.rx_fifo));  // drained in time
      for (int reading = 0; reading < 24; ++reading) {
        if (reading % 8 == 1) {
          ax25_poll(&ctx);
        } else {
          fx25_rx_search(&ctx);
        }
      }
      main_loop();
    }
  }
  void main_loop() {
    fx25_rx_poll(&ctx);
    if (ax25_new_msg_rx_flag == 1 && take) {
      ax25_new_msg_rx_flag = 0;
    }
  }
  static std::vector<uint8_t> raw(const AX25Msg& m) {
    return {m.raw_data, m.raw_data + m.raw_msg_len};
  }
  // The first vector of each check-byte count.
  static std::vector<Fx25Vector> one_per_code_size() {
    std::vector<Fx25Vector> out;
    for (const uint8_t r : {16, 32, 64}) {
      for (const Fx25Vector& v : FX25_VECTORS) {
        if (v.check_len == r && v.data.size() >= 64) {
          out.push_back(v);
          break;
        }
      }
    }
    return out;
  }
  Afsk afsk{};
  AX25Ctx ctx{};
  bool take = true;
};

// A byte of the frame inside the block is damaged, so only the correction
// brings it back: up to eight wrong bits in the tag still announce the
// block, nine do not.
TEST_F(Fx25Rx, TagsWithUpToEightBitErrors) {
  for (const Fx25Vector& v : one_per_code_size()) {
    for (int errors = 0; errors <= 9; ++errors) {
      SetUp();
      receive(transmission(v, errors, {20}).bits);
      if (errors <= FX25_TAG_ERRORS_MAX) {
        ASSERT_EQ(g_heard.size(), 1u) << int(v.check_len) << " check bytes, " << errors << " tag errors";
        EXPECT_EQ(raw(g_heard[0]), v.frame);
        EXPECT_EQ(g_heard[0].fx25_check_len, v.check_len);
      } else {
        EXPECT_TRUE(g_heard.empty());
      }
    }
  }
}

// Any eight wrong bits of a tag still announce its block, nine never do:
// random sets, and eight in a row of even spacing (5 to 8 bits apart)
// starting at every bit of the tag, which break many stretches of it at
// once.
TEST_F(Fx25Rx, TagsWithWrongBitsAnywhere) {
  std::mt19937 rng(64);
  std::vector<std::vector<int>> sets;
  for (int trial = 0; trial < 40; ++trial) {
    for (const int errors : {8, 9}) {
      std::vector<int> all(64);
      std::iota(all.begin(), all.end(), 0);
      std::shuffle(all.begin(), all.end(), rng);
      sets.emplace_back(all.begin(), all.begin() + errors);
    }
  }
  for (int spacing = 5; spacing <= 8; ++spacing) {
    for (int first = 0; first < 64; ++first) {
      std::vector<int> at;
      for (int k = 0; k < 8; ++k) {
        at.push_back((first + spacing * k) % 64);
      }
      sets.push_back(at);
    }
  }
  for (uint8_t code = 0; code < FX25_CODES; ++code) {
    for (const std::vector<int>& at : sets) {
      uint64_t sent = fx25_codes[code].tag;
      for (const int bit : at) {
        sent ^= uint64_t{1} << bit;
      }
      Air air;
      air.flags(4);
      for (int i = 0; i < 64; ++i) {
        air.bits.push_back(((sent >> i) & 1) != 0);
      }
      SetUp();
      receive(air.bits);
      ASSERT_EQ(fx25_rx_collecting(), at.size() <= FX25_TAG_ERRORS_MAX)
          << "code " << int(code) << ", " << at.size() << " wrong bits from bit " << at[0];
    }
  }
}

// check_len / 2 damaged bytes anywhere in the block are corrected; one more
// in the data part is refused and nothing is delivered, not even the plain
// frame, whose FCS is bad; one more in the check bytes alone leaves the
// plain frame whole, which is delivered.
TEST_F(Fx25Rx, CorrectsUpToCapacityAndFallsBackToThePlainFrame) {
  std::mt19937 rng(24);
  for (const Fx25Vector& v : FX25_VECTORS) {
    const size_t t = v.check_len / 2;
    const size_t n = v.data.size() + v.check.size();
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<size_t> all(n);
      for (size_t i = 0; i < n; ++i) {
        all[i] = i;
      }
      std::shuffle(all.begin(), all.end(), rng);
      SetUp();
      receive(transmission(v, 2, std::vector<size_t>(all.begin(), all.begin() + t)).bits);
      ASSERT_EQ(g_heard.size(), 1u) << "tag " << int(v.tag);
      EXPECT_EQ(raw(g_heard[0]), v.frame);

      std::vector<size_t> in_data;  // t + 1 bytes of the data part, one of them in the frame
      in_data.push_back(1 + rng() % 10);
      for (size_t i = 0; in_data.size() < t + 1; ++i) {
        if (all[i] < v.data.size() && all[i] != in_data[0]) {
          in_data.push_back(all[i]);
        }
      }
      SetUp();
      receive(transmission(v, 0, in_data).bits);
      EXPECT_TRUE(g_heard.empty()) << "tag " << int(v.tag);

      std::vector<size_t> in_check;
      for (size_t i = 0; i < t + 1; ++i) {
        in_check.push_back(v.data.size() + i);
      }
      SetUp();
      receive(transmission(v, 0, in_check).bits);
      ASSERT_EQ(g_heard.size(), 1u) << "tag " << int(v.tag);
      EXPECT_EQ(raw(g_heard[0]), v.frame);
      EXPECT_EQ(g_heard[0].fx25_check_len, v.check_len);
    }
  }
}

// The HDLC receiver hears the clean frame inside the block too; it is
// delivered once, with the channel busy until the block has ended.
TEST_F(Fx25Rx, CleanBlockIsDeliveredOnceAndKeepsTheChannelBusy) {
  const Fx25Vector v = one_per_code_size()[1];
  const Air air = transmission(v, 0);
  take = false;
  const size_t last_check_byte = air.block_at + 8 * (v.data.size() + v.check.size() - 1);
  receive(air.bits, 0, last_check_byte);
  EXPECT_TRUE(g_heard.empty());  // the frame inside has passed, the block is not whole yet
  EXPECT_TRUE(fx25_rx_collecting());
  EXPECT_TRUE(ctx.dcd);
  receive(air.bits, last_check_byte);
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(raw(g_heard[0]), v.frame);
  EXPECT_EQ(ax25_new_msg_rx_flag, 1);
}

// A block that begins while the main loop still holds a frame is left to
// the HDLC receiver: it delivers the frame inside, as plain AX.25, once the
// mailbox is free again before the frame ends.
TEST_F(Fx25Rx, BusyMailboxLeavesTheFrameToTheHdlcReceiver) {
  const Fx25Vector v = one_per_code_size()[0];
  const Air air = transmission(v, 0);
  ax25_new_msg_rx_flag = 1;
  take = false;
  receive(air.bits, 0, air.block_at + 8);
  EXPECT_FALSE(fx25_rx_collecting());
  ax25_new_msg_rx_flag = 0;
  receive(air.bits, air.block_at + 8);
  ASSERT_EQ(g_heard.size(), 1u);
  EXPECT_EQ(raw(g_heard[0]), v.frame);
  EXPECT_EQ(g_heard[0].fx25_check_len, 0);
}

// A minute of random bits: no tag, no block, nothing delivered.
TEST_F(Fx25Rx, NoiseAnnouncesNothing) {
  std::mt19937 rng(1200);
  std::vector<bool> bits(60 * 1200);
  for (size_t i = 0; i < bits.size(); ++i) {
    bits[i] = (rng() & 1) != 0;
  }
  for (size_t i = 0; i < bits.size(); ++i) {
    receive(bits, i, i + 1);
    ASSERT_FALSE(fx25_rx_collecting()) << "at bit " << i;
  }
  EXPECT_TRUE(g_heard.empty());
}

}  // namespace
