// Weather report: the unit conversions, the integer text against the host C
// library's printf of the same format, and what goes on air or to the host.
#include "aprs/wx_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "main.h"
#include "support/cases.h"
#include "support/own_tx_bench.h"

namespace {

using ::PrintTo;

// --- conversions ---------------------------------------------------------

// v tenths of m/s at 0.45 m/s per mph is 2v/9 mph. Its fraction is a ninth,
// never within float error of one half, so the float steps must give exactly
// the rounded-half-up quotient, kept to 8 bits.
TEST(WxSpeedMph, IsTheRoundedQuotientForEverySpeed) {
  for (uint32_t v = 0; v <= UINT16_MAX; ++v) {
    const uint32_t exact = (4 * v + 9) / 18;
    ASSERT_EQ(wx_speed_mph(static_cast<uint16_t>(v)), static_cast<uint8_t>(exact)) << v;
  }
}

struct SpeedCase {
  const char* name;
  uint16_t tenths;
  uint8_t mph;
};
class WxSpeedMphTable : public ::testing::TestWithParam<SpeedCase> {};
TEST_P(WxSpeedMphTable, Converts) { EXPECT_EQ(wx_speed_mph(GetParam().tenths), GetParam().mph); }
INSTANTIATE_TEST_SUITE_P(
    Edges, WxSpeedMphTable,
    ::testing::Values(SpeedCase{"calm", 0, 0}, SpeedCase{"one_tenth_rounds_down", 1, 0},
                      SpeedCase{"three_tenths_round_up", 3, 1}, SpeedCase{"average_5_7", 57, 13},
                      SpeedCase{"gust_9_3", 93, 21}, SpeedCase{"ten_m_s", 100, 22}, SpeedCase{"five_m_s", 50, 11},
                      SpeedCase{"last_below_wrap", 1149, 255}, SpeedCase{"wraps_at_255_5_mph", 1150, 0},
                      SpeedCase{"widest_input", UINT16_MAX, static_cast<uint8_t>(14563)}),
    case_name);

struct PressureCase {
  const char* name;
  float hpa;
  uint32_t tenths;
};
class WxPressureTable : public ::testing::TestWithParam<PressureCase> {};
TEST_P(WxPressureTable, Converts) { EXPECT_EQ(wx_pressure_tenths(GetParam().hpa), GetParam().tenths); }
INSTANTIATE_TEST_SUITE_P(
    Edges, WxPressureTable,
    ::testing::Values(PressureCase{"standard", 1013.25f, 10132}, PressureCase{"low", 987.6f, 9876},
                      PressureCase{"none_yet", 0.0f, 0}, PressureCase{"negative", -5.0f, 0},
                      PressureCase{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 0},
                      PressureCase{"below_a_tenth", 0.09f, 0}, PressureCase{"huge", 1e12f, UINT32_MAX}),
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
INSTANTIATE_TEST_SUITE_P(
    Edges, WxTemperatureTable,
    ::testing::Values(TemperatureCase{"freezing", 0.0f, 32}, TemperatureCase{"mild_21_5", 21.5f, 70},
                      TemperatureCase{"minus_10", -10.0f, 14}, TemperatureCase{"minus_17_9", -17.9f, 0},
                      TemperatureCase{"minus_20", -20.0f, -4}, TemperatureCase{"failed_reading", -128.0f, -198},
                      TemperatureCase{"boiling", 100.0f, 212}, TemperatureCase{"minus_40", -40.0f, -40},
                      TemperatureCase{"absurd_cold", -1e9f, INT16_MIN}, TemperatureCase{"absurd_hot", 1e9f, INT16_MAX}),
    case_name);

// --- integer formatting against printf ----------------------------------

std::string put_int(int32_t v, uint8_t width) {
  char buf[32] = {};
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
  return std::string(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%0*d", int{width}, v)));
}
std::string printf_uint(uint32_t v, uint8_t width) {
  char buf[32];
  return std::string(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%0*u", int{width}, v)));
}

TEST(BeaconPutInt, MatchesPrintfOnEverySixteenBitValue) {
  for (int32_t v = INT16_MIN; v <= UINT16_MAX; ++v) {
    for (uint8_t width : {0, 2, 3, 5}) {
      ASSERT_EQ(put_int(v, width), printf_int(v, width)) << v << " width " << int{width};
    }
  }
}

TEST(BeaconPutInt, MatchesPrintfOnRandomAndExtremeWords) {
  std::mt19937 rng(8);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t bits = rng();
    const auto width = static_cast<uint8_t>(rng() % 13);
    ASSERT_EQ(put_int(static_cast<int32_t>(bits), width), printf_int(static_cast<int32_t>(bits), width));
    ASSERT_EQ(put_uint(bits, width), printf_uint(bits, width));
  }
  for (int32_t v : {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX}) {
    for (uint8_t width : {0, 3, 11, 12}) {
      EXPECT_EQ(put_int(v, width), printf_int(v, width));
      EXPECT_EQ(put_uint(static_cast<uint32_t>(v), width), printf_uint(static_cast<uint32_t>(v), width));
    }
  }
}

TEST(WxPosition, IsThePrintfTextOfTheConfiguredPositionInDoublePrecision) {
  char expected[64];
  std::snprintf(expected, sizeof expected, "!%07.2f%c/%08.2f%c_", _LAT, _LATNS, _LON, _LONWE);
  EXPECT_STREQ(wx_position.text, expected);
  EXPECT_EQ(WX_POSITION_TEXT_LEN, std::strlen(expected));
}

std::string report(uint16_t dir, uint8_t speed, uint8_t gust, int16_t temp, uint32_t pressure, uint8_t humidity) {
  char buf[MAIN_OWN_APRS_MSG_SIZE] = {};
  const uint16_t n = wx_report_text(buf, sizeof buf - 1, dir, speed, gust, temp, pressure, humidity);
  EXPECT_LE(n, WX_REPORT_TEXT_MAX);
  return std::string(buf, n);
}

// The station's format, with the humidity as APRS defines it: two digits,
// 100 % as "h00", no field without a reading.
std::string printf_report(uint16_t dir, uint8_t speed, uint8_t gust, int16_t temp, uint32_t pressure,
                          uint8_t humidity) {
  char buf[200];
  int n = std::snprintf(buf, sizeof buf, "!%07.2f%c%c%08.2f%c%c%03d/%03dg%03dt%03dr...p...P...b%05u", _LAT, _LATNS,
                        '/', _LON, _LONWE, '_', dir, speed, gust, temp, pressure);
  if (humidity >= 1 && humidity <= 100) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "h%02d", humidity % 100);
  }
  return std::string(buf, static_cast<size_t>(n));
}

TEST(WxReportText, MatchesPrintfOverTheFieldRanges) {
  for (int h = 0; h <= UINT8_MAX; ++h) {
    ASSERT_EQ(report(270, 13, 21, 70, 10132, static_cast<uint8_t>(h)),
              printf_report(270, 13, 21, 70, 10132, static_cast<uint8_t>(h)));
  }
  for (int32_t t = INT16_MIN; t <= INT16_MAX; ++t) {
    ASSERT_EQ(report(0, 0, 0, static_cast<int16_t>(t), 0, 50), printf_report(0, 0, 0, static_cast<int16_t>(t), 0, 50));
  }
  for (uint32_t d = 0; d <= UINT16_MAX; ++d) {
    ASSERT_EQ(report(static_cast<uint16_t>(d), 255, 0, -4, 99999, 100),
              printf_report(static_cast<uint16_t>(d), 255, 0, -4, 99999, 100));
  }
  std::mt19937 rng(52);
  for (int i = 0; i < 200000; ++i) {
    const auto dir = static_cast<uint16_t>(rng());
    const auto speed = static_cast<uint8_t>(rng());
    const auto gust = static_cast<uint8_t>(rng());
    const auto temp = static_cast<int16_t>(rng());
    const uint32_t pressure = rng();
    const auto humidity = static_cast<uint8_t>(rng());
    ASSERT_EQ(report(dir, speed, gust, temp, pressure, humidity),
              printf_report(dir, speed, gust, temp, pressure, humidity));
  }
}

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
  const std::string text = report(c.direction, wx_speed_mph(c.speed), wx_speed_mph(c.gust),
                                  wx_temperature_f(c.temperature), wx_pressure_tenths(c.pressure), c.humidity);
  EXPECT_EQ(text, std::string(wx_position.text) + c.tail);
}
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
        ReportCase{"average_above_gust", 100, 50, 90, 0.0f, 0.0f, 0, "090/022g011t032r...p...P...b00000"}),
    case_name);

// --- on air and to the host ----------------------------------------------

TEST(SendWXFrame, SendsTheReportOnAirOnceAndLocksTheDigipeater) {
  OwnTxBench bench;
  after_tx_lock = 0;
  SendWXFrame(57, 93, 270, 21.5f, 1013.25f, 45);
  EXPECT_EQ(after_tx_lock, 1);
  EXPECT_TRUE(main_afsk.sending);
  bench.settle();
  const std::string text = std::string(wx_position.text) + "270/013g021t070r...p...P...b10132h45";
  EXPECT_EQ(bench.air(), std::vector<std::string>{own_header() + text});
  EXPECT_EQ(std::string(main_own_aprs_msg), text);
  EXPECT_EQ(main_own_aprs_msg_len, text.size());
  EXPECT_EQ(tx10m, 1);
  EXPECT_TRUE(bench.at_host().empty());
}

TEST(SendWXFrame, SkipsAReportWithTheAverageAboveTheGust) {
  OwnTxBench bench;
  std::strcpy(main_own_aprs_msg, "previous");
  SendWXFrame(100, 50, 90, 0.0f, 0.0f, 0);
  EXPECT_FALSE(main_afsk.sending);
  EXPECT_TRUE(fifo_isempty(&main_afsk.tx_fifo));
  EXPECT_STREQ(main_own_aprs_msg, "previous");
  bench.settle();
  EXPECT_TRUE(bench.air().empty());
}

// The same wind goes to the host: no consistency test there.
TEST(SendWXFrameToBuffer, BuildsTheKissFrameOfTheReportAndSendsNothing) {
  OwnTxBench bench;
  uint8_t buffer[TX_BUFFER_1_LN];
  int ln = -1;
  SendWXFrameToBuffer(100, 50, 90, 0.0f, 0.0f, 0, buffer, sizeof buffer, &ln);
  EXPECT_FALSE(main_afsk.sending);
  const std::string text = std::string(wx_position.text) + "090/022g011t032r...p...P...b00000";
  ASSERT_GT(ln, 3);
  EXPECT_EQ(buffer[0], 0xC0);
  EXPECT_EQ(buffer[1], 0x00);
  EXPECT_EQ(buffer[ln - 1], 0xC0);
  EXPECT_EQ(sim::tnc2_format_frame(buffer + 2, static_cast<size_t>(ln - 3)), own_header() + text);
  EXPECT_EQ(std::string(main_own_aprs_msg), text);
  EXPECT_EQ(main_own_aprs_msg_len, text.size());
}

TEST(SendWXFrameToBuffer, StopsAtTheBufferSize) {
  OwnTxBench bench;
  uint8_t buffer[40];
  std::memset(buffer, 0xAA, sizeof buffer);
  int ln = -1;
  SendWXFrameToBuffer(57, 93, 270, 21.5f, 1013.25f, 45, buffer, 32, &ln);
  EXPECT_LE(ln, 32);
  for (size_t i = 32; i < sizeof buffer; ++i) {
    EXPECT_EQ(buffer[i], 0xAA) << i;
  }
}

}  // namespace
