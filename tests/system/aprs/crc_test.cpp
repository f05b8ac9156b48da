// The HDLC frame check sequence.
#include "aprs/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "aprs/ax25.h"

namespace {

// Bit by bit, from the definition: reflected 0x1021.
uint16_t reference_register(const std::vector<uint8_t>& data) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t b : data) {
    for (int i = 0; i < 8; ++i) {
      // Data bits enter lowest first: b >> i brings bit i down to meet the register's low bit.
      const bool feedback = ((crc ^ (b >> i)) & 1u) != 0;
      // From a zero register, byte 0x80 shifts seven times without feedback and yields 0x8408 on
      // the last bit, which is the table's entry 0x80.
      crc = static_cast<uint16_t>((crc >> 1) ^ (feedback ? 0x8408 : 0));
    }
  }
  return crc;
}

uint16_t table_register(const std::vector<uint8_t>& data) {
  uint16_t crc = CRC_CCITT_INIT;
  for (const uint8_t b : data) {
    crc = updcrc_ccitt(b, crc);
  }
  // The register is returned as it stands; callers complement it to get the FCS.
  return crc;
}

TEST(Crc, CatalogueCheckValue) {
  const std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(static_cast<uint16_t>(~table_register(digits)), 0x906E);
}

TEST(Crc, TableMatchesTheBitwiseDefinition) {
  EXPECT_EQ(crc_ccitt_tab[0], 0x0000);
  EXPECT_EQ(crc_ccitt_tab[1], 0x1189);
  EXPECT_EQ(crc_ccitt_tab[0x80], 0x8408);
  EXPECT_EQ(crc_ccitt_tab[0xFF], 0x0F78);
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 299; an empty input leaves both registers at their start value.
    std::vector<uint8_t> data(rng() % 300);
    for (auto& b : data) {
      b = static_cast<uint8_t>(rng());
    }
    ASSERT_EQ(table_register(data), reference_register(data)) << round;
  }
}

// An intact frame with its complemented FCS (low byte first) leaves the
// residue; a swapped or uncomplemented FCS does not.
TEST(Crc, ResidueOnlyForAnIntactFcs) {
  std::mt19937 rng(11);
  for (int round = 0; round < 100; ++round) {
    std::vector<uint8_t> data(16 + rng() % 100);
    for (auto& b : data) {
      b = static_cast<uint8_t>(rng());
    }
    const uint16_t fcs = static_cast<uint16_t>(~table_register(data));
    auto framed = [&](uint8_t first, uint8_t second) {
      std::vector<uint8_t> f = data;
      f.push_back(first);
      f.push_back(second);
      return table_register(f);
    };
    EXPECT_EQ(framed(fcs & 0xFF, fcs >> 8), AX25_CRC_CORRECT);
    // With two equal bytes the swapped FCS is the same FCS and would rightly leave the residue, so
    // such rounds skip this check.
    if ((fcs & 0xFF) != (fcs >> 8)) {
      EXPECT_NE(framed(fcs >> 8, fcs & 0xFF), AX25_CRC_CORRECT);
    }
    // Complementing the FCS again gives back the raw register. Appended low byte first, it cancels
    // the register byte by byte and ends at 0 instead of the residue.
    EXPECT_NE(framed(static_cast<uint8_t>(~fcs & 0xFF), static_cast<uint8_t>(~fcs >> 8)), AX25_CRC_CORRECT);
  }
}

}  // namespace
