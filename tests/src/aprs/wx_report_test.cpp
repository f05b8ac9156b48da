// Weather report: the unit conversions, the integer text against the host C
// library's printf of the same format, and what goes on air or to the host.
#include "aprs/wx_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "main.h"
#include "support/own_tx_bench.h"
#include "support/cases.h"

namespace {

using ::PrintTo;

// --- conversions ---------------------------------------------------------

// v tenths of m/s at 0.45 m/s per mph is 2v/9 mph. Its fraction is a ninth,
// never within float error of one half, so the float steps must give exactly
// the rounded-half-up quotient, saturated at the field's 999.
TEST(WxSpeedMph, IsTheRoundedQuotientForEverySpeed) {
  for (uint32_t v = 0; v < WX_WIND_NONE; ++v) {
    // The rounded quotient in whole numbers: floor(2v/9 + 1/2) is (4v + 9) / 18. For v = 57 that
    // is 237 / 18 = 13, and for v = 3 it is 21 / 18 = 1.
    const uint32_t exact = (4 * v + 9) / 18;
    ASSERT_EQ(wx_speed_mph(static_cast<uint16_t>(v)), std::min<uint32_t>(exact, WX_FIELD3_MAX)) << v;
  }
  // The marker for a missing speed passes through unchanged and is not saturated like a real
  // speed, so the report can still print dots for it.
  EXPECT_EQ(wx_speed_mph(WX_WIND_NONE), WX_WIND_NONE);
}

// One row of the speed table, from tenths of m/s to whole mph.
struct SpeedCase {
  const char* name;
  uint16_t tenths;
  uint16_t mph;
};
class WxSpeedMphTable : public ::testing::TestWithParam<SpeedCase> {};
TEST_P(WxSpeedMphTable, Converts) { EXPECT_EQ(wx_speed_mph(GetParam().tenths), GetParam().mph); }
// The pair around the limit: 4493 is 998.4 mph and still prints as 998, while 4500 is 1000 mph and
// is held at 999.
INSTANTIATE_TEST_SUITE_P(
    Edges, WxSpeedMphTable,
    ::testing::Values(SpeedCase{"calm", 0, 0}, SpeedCase{"one_tenth_rounds_down", 1, 0},
                      SpeedCase{"three_tenths_round_up", 3, 1}, SpeedCase{"average_5_7", 57, 13},
                      SpeedCase{"gust_9_3", 93, 21}, SpeedCase{"ten_m_s", 100, 22}, SpeedCase{"five_m_s", 50, 11},
                      // 255.5 mph and more no longer wrap to a calm.
                      SpeedCase{"past_eight_bits", 1150, 256}, SpeedCase{"120_m_s", 1200, 267},
                      SpeedCase{"last_below_999", 4493, 998}, SpeedCase{"saturates", 4500, 999},
                      SpeedCase{"widest_input", UINT16_MAX - 1, 999}, SpeedCase{"missing", WX_WIND_NONE, WX_WIND_NONE}),
    case_name);

struct PressureCase {
  const char* name;
  float hpa;
  uint32_t tenths;
};
class WxPressureTable : public ::testing::TestWithParam<PressureCase> {};
// The tenths are truncated, not rounded: 1013.25 gives 10132 and 0.09 gives 0.
TEST_P(WxPressureTable, Converts) { EXPECT_EQ(wx_pressure_tenths(GetParam().hpa), GetParam().tenths); }
// As a float 987.6 is stored slightly below its decimal value, so the expected 9876 also catches a
// truncation that would slip to 9875. The 1e12 row needs the limit applied before the conversion,
// because turning a float that does not fit into an integer is undefined.
INSTANTIATE_TEST_SUITE_P(
    Edges, WxPressureTable,
    ::testing::Values(PressureCase{"standard", 1013.25f, 10132}, PressureCase{"low", 987.6f, 9876},
                      PressureCase{"zero", 0.0f, 0}, PressureCase{"negative", -5.0f, 0},
                      PressureCase{"missing", WX_NONE, WX_PRESSURE_TENTHS_NONE}, PressureCase{"below_a_tenth", 0.09f, 0},
                      PressureCase{"widest", 9999.9f, 99999}, PressureCase{"huge", 1e12f, 99999}),
    case_name);

struct TemperatureCase {
  const char* name;
  float deg_c;
  int16_t deg_f;
};
class WxTemperatureTable : public ::testing::TestWithParam<TemperatureCase> {};
TEST_P(WxTemperatureTable, TruncatesTowardZero) {
  EXPECT_EQ(wx_temperature_f(GetParam().deg_c), GetParam().deg_f);
}
// Truncation moves values below zero upwards: -17.9 is -0.22 F and gives 0, and -72.7 is -98.86 F
// and gives -98. The results are held between -99 and 999, so the failed reading of -128, which is
// -198.4 F, becomes -99. A missing value keeps its own marker, distinct from that limit.
INSTANTIATE_TEST_SUITE_P(
    Edges, WxTemperatureTable,
    ::testing::Values(TemperatureCase{"freezing", 0.0f, 32}, TemperatureCase{"mild_21_5", 21.5f, 70},
                      TemperatureCase{"minus_10", -10.0f, 14}, TemperatureCase{"minus_17_9", -17.9f, 0},
                      TemperatureCase{"minus_20", -20.0f, -4}, TemperatureCase{"boiling", 100.0f, 212},
                      TemperatureCase{"minus_40", -40.0f, -40},
                      // The field holds three characters, the sign included.
                      TemperatureCase{"coldest_field", -72.7f, -98}, TemperatureCase{"failed_reading", -128.0f, -99},
                      TemperatureCase{"hottest_field", 537.2f, 998}, TemperatureCase{"over_the_field", 600.0f, 999},
                      TemperatureCase{"absurd_cold", -1e9f, -99}, TemperatureCase{"absurd_hot", 1e9f, 999},
                      TemperatureCase{"missing", WX_NONE, WX_TEMPERATURE_F_NONE}),
    case_name);

// --- integer formatting against printf ----------------------------------

std::string put_int(int32_t v, uint8_t width) {
  char buf[32] = {};
  // The writer starts empty with room for 31 characters. The widths tried here go up to 12 and the
  // longest number has 11 characters, so nothing is cut short.
  beacon_writer_t w{buf, sizeof buf - 1, 0};
  beacon_put_int(w, v, width);
  return std::string(buf, w.len);
}
std::string put_uint(uint32_t v, uint8_t width) {
  char buf[32] = {};
  beacon_writer_t w{buf, sizeof buf - 1, 0};
  beacon_put_uint(w, v, width);
  return std::string(buf, w.len);
}
std::string printf_int(int32_t v, uint8_t width) {
  char buf[32];
  // The width of %0*d counts the sign, so -4 in width 3 is "-04"; a width of 0 means no padding.
  // The call to snprintf is an argument of the constructor, so the buffer is filled before the
  // string copies it.
  return std::string(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%0*d", int{width}, v)));
}
std::string printf_uint(uint32_t v, uint8_t width) {
  char buf[32];
  return std::string(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%0*u", int{width}, v)));
}

TEST(BeaconPutInt, MatchesPrintfOnEverySixteenBitValue) {
  // The 32-bit counter spans the signed and the unsigned 16-bit range in one loop and can step
  // past 65535 to end it.
  for (int32_t v = INT16_MIN; v <= UINT16_MAX; ++v) {
    // Besides no padding, these are the widths of the report's fields: 2 for humidity, 3 for wind
    // and temperature, 5 for pressure.
    for (uint8_t width : {0, 2, 3, 5}) {
      ASSERT_EQ(put_int(v, width), printf_int(v, width)) << v << " width " << int{width};
    }
  }
}

TEST(BeaconPutInt, MatchesPrintfOnRandomAndExtremeWords) {
  std::mt19937 rng(8);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t bits = rng();
    // Widths from 0 to 12, so that even an 11-character number such as INT32_MIN can get a padding
    // zero.
    const auto width = static_cast<uint8_t>(rng() % 13);
    ASSERT_EQ(put_int(static_cast<int32_t>(bits), width), printf_int(static_cast<int32_t>(bits), width));
    ASSERT_EQ(put_uint(bits, width), printf_uint(bits, width));
  }
  // INT32_MIN has no positive counterpart in 32 bits, so a formatter that simply negates its
  // argument would fail on it.
  for (int32_t v : {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX}) {
    for (uint8_t width : {0, 3, 11, 12}) {
      EXPECT_EQ(put_int(v, width), printf_int(v, width));
      EXPECT_EQ(put_uint(static_cast<uint32_t>(v), width), printf_uint(static_cast<uint32_t>(v), width));
    }
  }
}

TEST(WxPosition, IsThePrintfTextOfTheConfiguredPositionInDoublePrecision) {
  char expected[64];
  // The expected text is made at run time from the configured coordinates. With both inside their
  // widths it has 20 characters: 7 for the latitude, 8 for the longitude and 5 single ones.
  std::snprintf(expected, sizeof expected, "!%07.2f%c/%08.2f%c_", _LAT, _LATNS, _LON, _LONWE);
  EXPECT_STREQ(wx_position.text, expected);
  EXPECT_EQ(WX_POSITION_TEXT_LEN, std::strlen(expected));
}

std::string report(uint16_t dir, uint16_t speed, uint16_t gust, int16_t temp, uint32_t pressure, uint8_t humidity) {
  char buf[MAIN_OWN_APRS_MSG_SIZE] = {};
  const uint16_t n = wx_report_text(buf, sizeof buf - 1, dir, speed, gust, temp, pressure, humidity);
  // Checked on every call, whatever the test compares. It has to be an EXPECT, because ASSERT can
  // only be used in functions that return void. The bound is 56 when the coordinates fit their
  // widths: 20 for the position and 36 for the fields after it.
  EXPECT_LE(n, WX_REPORT_TEXT_MAX);
  return std::string(buf, n);
}

// The station's format with printf: every field its width (a wider value
// saturated, a direction taken modulo 360), dots for a missing value, the
// humidity as APRS defines it: two digits, 100 % as "h00", no field without
// a reading.
std::string printf_wind(uint16_t v) {
  char buf[8];
  // Tested before the limit is applied, which would otherwise print the marker as a number.
  if (v == WX_WIND_NONE) {
    return "...";
  }
  std::snprintf(buf, sizeof buf, "%03d", std::min<int>(v, 999));
  return buf;
}
std::string printf_report(uint16_t dir, uint16_t speed, uint16_t gust, int16_t temp, uint32_t pressure,
                          uint8_t humidity) {
  char buf[200];
  int n = std::snprintf(buf, sizeof buf, "!%07.2f%c%c%08.2f%c%c", _LAT, _LATNS, '/', _LON, _LONWE, '_');
  std::string s(buf, static_cast<size_t>(n));
  // A missing direction skips the modulo, which would turn the marker into an ordinary bearing. A
  // real 360 becomes 000.
  s += printf_wind(dir == WX_WIND_NONE ? dir : static_cast<uint16_t>(dir % 360)) + "/" + printf_wind(speed) + "g" +
       printf_wind(gust) + "t";
  // The marker is tested before the clamp for the same reason as with the wind; the clamp keeps
  // the text at three characters, from -99 to 999.
  if (temp == WX_TEMPERATURE_F_NONE) {
    s += "...";
  } else {
    std::snprintf(buf, sizeof buf, "%03d", std::clamp<int>(temp, -99, 999));
    s += buf;
  }
  // Nothing passed in feeds the r, p and P fields, so they hold dots in every report.
  s += "r...p...P...b";
  if (pressure == WX_PRESSURE_TENTHS_NONE) {
    s += ".....";
  } else {
    std::snprintf(buf, sizeof buf, "%05u", std::min<uint32_t>(pressure, 99999));
    s += buf;
  }
  // Both 0 and anything above 100 drop the field, h included. The remainder turns 100 into 00 and
  // leaves 1 to 99 as they are.
  if (humidity >= 1 && humidity <= 100) {
    std::snprintf(buf, sizeof buf, "h%02d", humidity % 100);
    s += buf;
  }
  return s;
}

TEST(WxReportText, MatchesPrintfOverTheFieldRanges) {
  // The counter is wider than the byte it feeds; a uint8_t would wrap from 255 to 0 and the loop
  // would never end.
  for (int h = 0; h <= UINT8_MAX; ++h) {
    ASSERT_EQ(report(270, 13, 21, 70, 10132, static_cast<uint8_t>(h)),
              printf_report(270, 13, 21, 70, 10132, static_cast<uint8_t>(h)));
  }
  for (int32_t t = INT16_MIN; t <= INT16_MAX; ++t) {
    ASSERT_EQ(report(0, 0, 0, static_cast<int16_t>(t), 0, 50), printf_report(0, 0, 0, static_cast<int16_t>(t), 0, 50));
  }
  // One counter drives the three wind fields and, scaled, the pressure. d = 1 gives 70000, which
  // fits, and d = 2 gives 140000, which saturates. Near the top the product wraps, which is well
  // defined for unsigned numbers, and both sides receive the same value.
  for (uint32_t d = 0; d <= UINT16_MAX; ++d) {
    ASSERT_EQ(report(static_cast<uint16_t>(d), static_cast<uint16_t>(d), static_cast<uint16_t>(d), -4, d * 70000u, 100),
              printf_report(static_cast<uint16_t>(d), static_cast<uint16_t>(d), static_cast<uint16_t>(d), -4, d * 70000u,
                            100));
  }
  std::mt19937 rng(52);
  for (int i = 0; i < 200000; ++i) {
    const auto dir = static_cast<uint16_t>(rng());
    const auto speed = static_cast<uint16_t>(rng());
    const auto gust = static_cast<uint16_t>(rng());
    const auto temp = static_cast<int16_t>(rng());
    // A random 32-bit pressure is nearly always above 99999, so this loop mostly exercises the
    // limit; readable pressures come from the examples.
    const uint32_t pressure = rng();
    const auto humidity = static_cast<uint8_t>(rng());
    ASSERT_EQ(report(dir, speed, gust, temp, pressure, humidity),
              printf_report(dir, speed, gust, temp, pressure, humidity));
  }
  // Every field at its widest fits the bound, and no longer.
  EXPECT_EQ(report(359, 999, 999, -99, 99999, 99).size(), WX_REPORT_TEXT_MAX);
}

// One example in the units the send functions take: wind in tenths of m/s, temperature in degrees
// C, pressure in hPa.
struct ReportCase {
  const char* name;
  uint16_t speed, gust, direction;
  float temperature, pressure;
  uint8_t humidity;
  const char* tail;  // after the position
};
class WxReportExamples : public ::testing::TestWithParam<ReportCase> {};

TEST_P(WxReportExamples, FormatsTheStoreValues) {
  const ReportCase c = GetParam();
  // The converters run first, since the report takes mph, degrees F and tenths of hPa. The order
  // differs as well: direction comes first here but third in SendWXFrame.
  const std::string text = report(c.direction, wx_speed_mph(c.speed), wx_speed_mph(c.gust),
                                  wx_temperature_f(c.temperature), wx_pressure_tenths(c.pressure), c.humidity);
  EXPECT_EQ(text, std::string(wx_position.text) + c.tail);
}
// In the typical row 57 becomes 13 mph, 93 becomes 21 mph, 21.5 C is 70.7 F and prints as 070, and
// 1013.25 hPa prints as 10132. In the widest row 4600 is 1022 mph and is held at 999. A missing
// humidity removes its field, while the other missing values keep their width in dots.
INSTANTIATE_TEST_SUITE_P(
    Examples, WxReportExamples,
    ::testing::Values(
        ReportCase{"typical", 57, 93, 270, 21.5f, 1013.25f, 45, "270/013g021t070r...p...P...b10132h45"},
        ReportCase{"all_zero_no_humidity", 0, 0, 0, 0.0f, 0.0f, 0, "000/000g000t032r...p...P...b00000"},
        ReportCase{"minus_10", 0, 0, 0, -10.0f, 0.0f, 5, "000/000g000t014r...p...P...b00000h05"},
        ReportCase{"minus_17_9", 0, 0, 0, -17.9f, 0.0f, 99, "000/000g000t000r...p...P...b00000h99"},
        ReportCase{"minus_20", 0, 0, 0, -20.0f, 0.0f, 1, "000/000g000t-04r...p...P...b00000h01"},
        ReportCase{"low_pressure", 0, 0, 0, 0.0f, 987.6f, 60, "000/000g000t032r...p...P...b09876h60"},
        ReportCase{"saturated_air", 0, 0, 0, 0.0f, 0.0f, 100, "000/000g000t032r...p...P...b00000h00"},
        // Nothing known: every measured field missing.
        ReportCase{"nothing_known", WX_WIND_NONE, WX_WIND_NONE, WX_WIND_NONE, WX_NONE, WX_NONE, 0,
                   ".../...g...t...r...p...P...b....."},
        ReportCase{"no_wind", WX_WIND_NONE, WX_WIND_NONE, WX_WIND_NONE, 21.5f, 1013.25f, 45,
                   ".../...g...t070r...p...P...b10132h45"},
        ReportCase{"no_thermometer", 57, 93, 270, WX_NONE, 1013.25f, 45, "270/013g021t...r...p...P...b10132h45"},
        ReportCase{"no_barometer", 57, 93, 270, 21.5f, WX_NONE, 0, "270/013g021t070r...p...P...b....."},
        // 120 m/s from 360: wider than a calm, not wrapped to one.
        ReportCase{"widest_wind", 1200, 4600, 360, 21.5f, 1013.25f, 45, "000/267g999t070r...p...P...b10132h45"}),
    case_name);

// --- on air and to the host ----------------------------------------------

TEST(SendWXFrame, SendsTheReportOnAirOnceAndLocksTheDigipeater) {
  OwnTxBench bench;
  // Both are cleared so that the values checked below come from this single call.
  after_tx_lock = 0;
  tx10m = 0;
  SendWXFrame(57, 93, 270, 21.5f, 1013.25f, 45);
  EXPECT_EQ(after_tx_lock, 1);
  // The call returns with the transmission still running, so what went on air is read only after
  // the bench has settled.
  EXPECT_TRUE(main_afsk.sending);
  bench.settle();
  const std::string text = std::string(wx_position.text) + "270/013g021t070r...p...P...b10132h45";
  EXPECT_EQ(bench.air(), std::vector<std::string>{own_header() + text});
  EXPECT_EQ(std::string(main_own_aprs_msg), text);
  EXPECT_EQ(main_own_aprs_msg_len, text.size());
  EXPECT_EQ(tx10m, 1);
  // Sending on air must not also pass the report to the host.
  EXPECT_TRUE(bench.at_host().empty());
}

// A gust handed in below the mean (the store's never is) goes out as the
// mean, on air and to the host alike: no report is dropped.
TEST(SendWXFrame, RaisesAGustBelowTheMeanToIt) {
  OwnTxBench bench;
  // A mean of 100 is 22 mph and a gust of 50 would be 11 mph, so the gust field shows 022.
  SendWXFrame(100, 50, 90, 0.0f, 0.0f, 0);
  bench.settle();
  const std::string text = std::string(wx_position.text) + "090/022g022t032r...p...P...b00000";
  EXPECT_EQ(bench.air(), std::vector<std::string>{own_header() + text});
}

TEST(SendWXFrameToBuffer, BuildsTheKissFrameOfTheReportAndSendsNothing) {
  OwnTxBench bench;
  uint8_t buffer[TX_BUFFER_1_LN];
  // Starts at an impossible length, so a call that never writes it fails the check below.
  int ln = -1;
  SendWXFrameToBuffer(100, 50, 90, 0.0f, WX_NONE, 0, buffer, sizeof buffer, &ln);
  EXPECT_FALSE(main_afsk.sending);
  const std::string text = std::string(wx_position.text) + "090/022g022t032r...p...P...b.....";
  // Stops the test before ln - 1 and ln - 3 are used as an index and a size.
  ASSERT_GT(ln, 3);
  // KISS framing: 0xC0 opens and closes the frame, and the 0x00 after the opening byte marks data
  // for port 0.
  EXPECT_EQ(buffer[0], 0xC0);
  EXPECT_EQ(buffer[1], 0x00);
  EXPECT_EQ(buffer[ln - 1], 0xC0);
  // The two leading bytes and the closing one are left out, hence ln - 3. The content is read
  // without undoing KISS escapes, which works as long as the frame contains no 0xC0 or 0xDB byte.
  EXPECT_EQ(sim::tnc2_format_frame(buffer + 2, static_cast<size_t>(ln - 3)), own_header() + text);
  EXPECT_EQ(std::string(main_own_aprs_msg), text);
  EXPECT_EQ(main_own_aprs_msg_len, text.size());
}

TEST(SendWXFrameToBuffer, StopsAtTheBufferSize) {
  OwnTxBench bench;
  uint8_t buffer[40];
  // The array is larger than the size passed on, and the eight bytes behind it keep this pattern
  // unless something writes past the limit.
  std::memset(buffer, 0xAA, sizeof buffer);
  int ln = -1;
  // The report text alone is longer than 32 bytes, so the limit is really reached.
  SendWXFrameToBuffer(57, 93, 270, 21.5f, 1013.25f, 45, buffer, 32, &ln);
  EXPECT_LE(ln, 32);
  for (size_t i = 32; i < sizeof buffer; ++i) {
    EXPECT_EQ(buffer[i], 0xAA) << i;
  }
}

}  // namespace
