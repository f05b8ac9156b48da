// The Reed-Solomon code of FX.25 against code blocks made by Dire Wolf's
// encoder (fx25_vectors.h, written by make_rs_vectors.py), and its decoder
// at, and one byte beyond, its capacity.
#include "fx25/fx25_rs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "fx25/fx25_code.h"
#include "system/fx25/fx25_vectors.h"

namespace {

std::vector<uint8_t> block_of(const Fx25Vector& v) {
  std::vector<uint8_t> b = v.data;
  b.insert(b.end(), v.check.begin(), v.check.end());
  return b;
}

std::vector<uint8_t> check_bytes(const std::vector<uint8_t>& data, uint8_t roots) {
  std::vector<uint8_t> check(roots, 0xA5);
  fx25_rs_encode(data.data(), static_cast<uint8_t>(data.size()), roots, check.data());
  return check;
}

int16_t decode(std::vector<uint8_t>& block, uint8_t roots) {
  std::vector<uint8_t> work(fx25_rs_work_len(roots), 0xA5);  // not zeroed: the decoder must not rely on it
  return fx25_rs_decode(block.data(), static_cast<uint8_t>(block.size() - roots), roots, work.data());
}

// `count` bytes at distinct positions, each changed to another value.
void damage(std::vector<uint8_t>& block, int count, std::mt19937& rng) {
  std::vector<size_t> at(block.size());
  for (size_t i = 0; i < at.size(); ++i) {
    at[i] = i;
  }
  std::shuffle(at.begin(), at.end(), rng);
  for (int i = 0; i < count; ++i) {
    block[at[i]] ^= static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng));
  }
}

TEST(Fx25Rs, VectorsCoverEveryCode) {
  std::set<uint8_t> tags;
  for (const Fx25Vector& v : FX25_VECTORS) {
    tags.insert(v.tag);
    const fx25_code_t& c = fx25_codes[v.tag - 1];
    EXPECT_EQ(v.data.size(), c.data_len);
    EXPECT_EQ(v.check.size(), c.check_len);
  }
  EXPECT_EQ(tags.size(), FX25_CODES);
}

TEST(Fx25Rs, EncoderMakesTheCheckBytesOfTheVectors) {
  for (const Fx25Vector& v : FX25_VECTORS) {
    EXPECT_EQ(check_bytes(v.data, v.check_len), v.check) << "tag " << int(v.tag);
  }
}

TEST(Fx25Rs, VectorsDecodeAsIntact) {
  for (const Fx25Vector& v : FX25_VECTORS) {
    std::vector<uint8_t> block = block_of(v);
    EXPECT_EQ(decode(block, v.check_len), 0) << "tag " << int(v.tag);
    EXPECT_EQ(block, block_of(v));
  }
}

// Up to check_len / 2 wrong bytes anywhere, check bytes and the first and
// last byte included, come back as sent; one more is refused and the block
// is left as it came, never turned into another code block.
TEST(Fx25Rs, CorrectsUpToItsCapacityAndRefusesOneMore) {
  std::mt19937 rng(25);
  for (const Fx25Vector& v : FX25_VECTORS) {
    const std::vector<uint8_t> sent = block_of(v);
    const int t = v.check_len / 2;
    for (int trial = 0; trial < 40; ++trial) {
      for (const int errors : {1, t / 2, t}) {
        std::vector<uint8_t> block = sent;
        damage(block, errors, rng);
        ASSERT_EQ(decode(block, v.check_len), errors) << "tag " << int(v.tag) << ", " << errors << " errors";
        ASSERT_EQ(block, sent);
      }
      std::vector<uint8_t> block = sent;
      damage(block, t + 1, rng);
      const std::vector<uint8_t> received = block;
      ASSERT_EQ(decode(block, v.check_len), FX25_RS_UNCORRECTABLE) << "tag " << int(v.tag);
      ASSERT_EQ(block, received);
    }
    for (const size_t at : {size_t{0}, sent.size() - 1}) {
      std::vector<uint8_t> block = sent;
      block[at] ^= 0xFF;
      EXPECT_EQ(decode(block, v.check_len), 1);
      EXPECT_EQ(block, sent);
    }
  }
}

// Far beyond the capacity (random bytes), every length from the shortest
// block to the longest: refused, and left as it came. A word within t bytes
// of some code block turns up about once in 10^11 of them for the weakest
// code, so the decoder must not make one.
TEST(Fx25Rs, RefusesNoiseAndLeavesItAlone) {
  std::mt19937 rng(64);
  for (const uint8_t roots : {16, 32, 64}) {
    for (const uint16_t n : {uint16_t(roots + 1), uint16_t(96), uint16_t(255)}) {
      for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> block(n);
        for (uint8_t& b : block) {
          b = static_cast<uint8_t>(rng());
        }
        const std::vector<uint8_t> received = block;
        ASSERT_EQ(decode(block, roots), FX25_RS_UNCORRECTABLE) << n << " bytes, " << int(roots) << " check bytes";
        ASSERT_EQ(block, received);
      }
    }
  }
}

TEST(Fx25Rs, RefusesWhatIsNoBlockOfTheCode) {
  std::vector<uint8_t> block(256, 0);
  std::vector<uint8_t> work(FX25_RS_WORK_LEN);
  EXPECT_EQ(fx25_rs_decode(block.data(), 40, 24, work.data()), FX25_RS_UNCORRECTABLE);   // no such code
  EXPECT_EQ(fx25_rs_decode(block.data(), 0, 16, work.data()), FX25_RS_UNCORRECTABLE);    // no data
  EXPECT_EQ(fx25_rs_decode(block.data(), 240, 16, work.data()), FX25_RS_UNCORRECTABLE);  // longer than 255
  EXPECT_EQ(fx25_rs_decode(block.data(), 48, 16, work.data()), 0);
  EXPECT_EQ(fx25_rs_generator(8), nullptr);
}

}  // namespace
