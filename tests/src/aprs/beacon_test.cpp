// Position beacon text: the compile-time fixed-point conversion against the
// host C library's printf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "aprs/beacon.h"

namespace {

// The text is cut by w.len, so no terminator from the writer is needed. The largest value passed
// here has 16 integer digits, 19 characters with the point and decimals, well inside the 39
// offered.
std::string fixed2(double value, uint8_t width) {
  char buf[40] = {};
  beacon_writer_t w{buf, sizeof buf - 1, 0};
  beacon_put_fixed2(w, value, width);
  return std::string(buf, w.len);
}

// The width counts the whole text, point and decimals included: 1.5 at width 8 gives "00001.50",
// and width 0 pads nothing.
std::string printf_fixed2(double value, uint8_t width) {
  char buf[40];
  const int n = std::snprintf(buf, sizeof buf, "%0*.2f", static_cast<int>(width), value);
  return std::string(buf, static_cast<size_t>(n));
}

// A failed ASSERT_EQ leaves only this helper, so the calling loops go on to their next value.
void expect_same(double value, std::initializer_list<uint8_t> widths = {0, 7, 8, 12}) {
  for (uint8_t width : widths) {
    ASSERT_EQ(fixed2(value, width), printf_fixed2(value, width)) << "value " << value << " width " << int{width};
  }
}

TEST(BeaconFixed2, MatchesPrintfOnEveryHundredthOfTheCoordinateRange) {
  // Every setting a station owner can write, in single and double precision.
  for (int hundredths = 0; hundredths <= 1800000; ++hundredths) {
    const double d = hundredths / 100.0;
    expect_same(d, {8});
    expect_same(static_cast<float>(d), {8});
  }
}

TEST(BeaconFixed2, MatchesPrintfOnHalvesAndTheirNeighbours) {
  // For k = 0, 0.125 gives 0.12 and its upper neighbour 0.13; for k = 1, 0.375 gives 0.38 and its
  // lower neighbour 0.37.
  for (int k = 0; k < 200000; ++k) {
    // x.125, x.375, ...: exactly half a hundredth, rounded to even.
    const double exact_half = (2 * k + 1) / 8.0;
    expect_same(exact_half);
    expect_same(std::nextafter(exact_half, 0.0));
    expect_same(std::nextafter(exact_half, 1e9));
    // x.xx5 written in decimal is not a binary half: it rounds by its error.
    expect_same(k / 100.0 + 0.005);
  }
}

TEST(BeaconFixed2, MatchesPrintfOnRandomValuesAcrossMagnitudes) {
  // The fixed seed keeps a failure repeatable; drawing the exponent uniformly gives small and
  // large magnitudes equal weight.
  std::mt19937_64 rng(20240601);
  std::uniform_real_distribution<double> exponent(-30.0, 14.9);
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  for (int i = 0; i < 300000; ++i) {
    expect_same(unit(rng) * std::pow(10.0, exponent(rng)));
  }
  // The last value is stored as 999999999999999.875, an exact half that rounds to .88.
  for (double v : {0.0, 0.005, 0.015, 0.025, 0.995, 9.995, 99.995, 5e-324, 1e-300, 999999999999999.9}) {
    expect_same(v);
  }
}

TEST(BeaconText, IsThePrintfTextOfTheConfiguredPosition) {
  char expected[200];
  std::snprintf(expected, sizeof expected, "=%07.2f%c%c%08.2f%c%c %s", static_cast<double>(static_cast<float>(_LAT)),
                _LATNS, _SYMBOL_F, static_cast<double>(static_cast<float>(_LON)), _LONWE, _SYMBOL_S, _COMMENT);
  EXPECT_STREQ(beacon_own_text.text, expected);
  EXPECT_EQ(BEACON_OWN_TEXT_LEN, std::strlen(expected));

  // The filler makes the string comparison fail unless the call writes its own terminator.
  char msg[160];
  std::memset(msg, 'x', sizeof msg);
  EXPECT_EQ(beacon_format_own_text(msg, sizeof msg), std::strlen(expected));
  EXPECT_STREQ(msg, expected);
}

TEST(BeaconText, CopyStopsAtTheBufferAndKeepsTheTerminator) {
  // One byte more than the size passed: msg[9] takes the terminator and msg[10] shows any write
  // past the end.
  char msg[11];
  std::memset(msg, 'x', sizeof msg);
  EXPECT_EQ(beacon_format_own_text(msg, 10), 9);
  EXPECT_EQ(std::string(msg), std::string(beacon_own_text.text, 9));
  EXPECT_EQ(msg[10], 'x');
}

}  // namespace
