// Every APRS text the station formats, as it goes on air or to the host,
// read by Dire Wolf's decode_aprs: the values the store held come back, and
// the parser finds no fault.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "aprs/beacon.h"
#include "aprs/telemetry.h"
#include "aprs/wx_report.h"
#include "main.h"
#include "support/cases.h"
#include "support/decode_aprs.h"
#include "support/own_tx_bench.h"

namespace {

using ::PrintTo;

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

TEST(DecodeAprs, ReadsThePositionBeaconOnAir) {
  OwnTxBench bench;
  beacon_send_own();
  bench.settle();
  ASSERT_EQ(bench.air().size(), 1u);
  const std::string out = decode_aprs(bench.air());
  EXPECT_FALSE(decode_aprs_complains(out)) << out;
  EXPECT_NE(out.find("Position"), std::string::npos) << out;
  EXPECT_NE(out.find("N 49 16.7200, E 019 25.3800"), std::string::npos) << out;
  EXPECT_NE(out.find("OVERLAY DIGI"), std::string::npos) << out;  // '#' with overlay '1'
  EXPECT_NE(out.find("overlay 1"), std::string::npos) << out;
  EXPECT_NE(out.find(_COMMENT), std::string::npos) << out;
}

struct WeatherCase {
  const char* name;
  uint16_t speed, gust, direction;  // 0.1 m/s, degrees
  float temperature, pressure;      // degC, hPa
  uint8_t humidity;                 // %
};

class DecodeAprsWeather : public ::testing::TestWithParam<WeatherCase> {
 protected:
  // What decode_aprs must print for the case: it reads the speed after the
  // direction as knots and shows it in mph, the gust in mph as sent, the
  // temperature in degF and the pressure in inHg.
  static void expect_values(const std::string& out, const WeatherCase& c) {
    EXPECT_FALSE(decode_aprs_complains(out)) << out;
    EXPECT_NE(out.find("Weather Report"), std::string::npos) << out;
    EXPECT_NE(out.find("N 49 16.7200, E 019 25.3800"), std::string::npos) << out;
    const double speed_mph = std::round(c.speed / 10.0 / 0.45);
    const double gust_mph = std::round(c.gust / 10.0 / 0.45);
    std::string line = "wind " + fmt("%.1f", speed_mph * 1.15078) + " mph, direction " +
                       std::to_string(c.direction) + ", gust " + fmt("%.0f", gust_mph) + ", temperature " +
                       std::to_string(static_cast<int>(std::trunc(c.temperature * 1.8 + 32.0))) + ", barometer " +
                       fmt("%.2f", std::trunc(c.pressure * 10.0f) / 10.0 * 0.0295333727);
    if (c.humidity != 0) {
      line += ", humidity " + std::to_string(c.humidity);
    }
    line += ", \"\"";  // nothing left over as a comment
    EXPECT_NE(out.find(line), std::string::npos) << "expected: " << line << "\n" << out;
  }
};

TEST_P(DecodeAprsWeather, ReadsTheReportOnAir) {
  const WeatherCase c = GetParam();
  OwnTxBench bench;
  SendWXFrame(c.speed, c.gust, c.direction, c.temperature, c.pressure, c.humidity);
  bench.settle();
  ASSERT_EQ(bench.air().size(), 1u);
  expect_values(decode_aprs(bench.air()), c);
}

TEST_P(DecodeAprsWeather, ReadsTheReportToTheHost) {
  const WeatherCase c = GetParam();
  OwnTxBench bench;
  int ln = 0;
  SendWXFrameToBuffer(c.speed, c.gust, c.direction, c.temperature, c.pressure, c.humidity, srl_usart1_tx_buffer,
                      TX_BUFFER_1_LN, &ln);
  (void)srl_start_tx(main_kiss_srl_ctx_ptr, static_cast<int16_t>(ln));
  bench.settle();
  ASSERT_EQ(bench.at_host().size(), 1u);
  expect_values(decode_aprs(bench.at_host()), c);
}

INSTANTIATE_TEST_SUITE_P(
    Store, DecodeAprsWeather,
    ::testing::Values(WeatherCase{"typical", 57, 93, 270, 21.5f, 1013.25f, 45},
                      WeatherCase{"frost_and_low_pressure", 10, 30, 5, -20.0f, 987.6f, 93},
                      WeatherCase{"saturated_air", 0, 0, 359, 8.4f, 1030.0f, 100},
                      WeatherCase{"dry_air", 220, 310, 180, 35.0f, 1008.9f, 7},
                      WeatherCase{"no_reading_yet", 0, 0, 0, 0.0f, 0.0f, 0}),
    case_name);

// The definitions and a value report as the station sends them: decode_aprs
// applies the names, equations and units to the values.
TEST(DecodeAprs, ReadsTheTelemetryWithItsDefinitions) {
  OwnTxBench bench;
  telemetry_counter = 5;
  telemetry_send_chns_description();
  bench.settle();
  telemetry_send_values(12, 3, 0, 1, 21.3f, DALLAS_QF_FULL, PRESSURE_QF_UNKNOWN, HUMIDITY_QF_FULL, WIND_QF_DEGRADATED);
  bench.settle();
  ASSERT_EQ(bench.air().size(), 4u);
  const std::string out = decode_aprs(bench.air());
  EXPECT_FALSE(decode_aprs_complains(out)) << out;
  const std::string station = std::string("\"") + _CALL + "\"";
  EXPECT_NE(out.find("Telemetry Parameter Name Message for " + station), std::string::npos) << out;
  EXPECT_NE(out.find("Telemetry Equation Coefficents Message for " + station), std::string::npos) << out;
  EXPECT_NE(out.find("Telemetry Unit/Label Message for " + station), std::string::npos) << out;
  EXPECT_NE(out.find("Seq=5, Rx10min=12 Pkt, Tx10min=3 Pkt, Digi10min=0 Pkt, HostTx10m=1 Pkt, Tempre=21.0 DegC, "
                     "DS_QF_FULL= Hi1, DS_QF_DEGRAD= Hi0, DS_QF_NAVBLE= Hi0, QNH_QF_NAVBLE= Hi1, HUM_QF_NAVBLE= Hi0, "
                     "WIND_QF_DEGR= Hi1, WIND_QF_NAVB= Hi0, D8=0"),
            std::string::npos)
      << out;
}

// A station with an SSID addresses the definitions to itself with it; sent
// to the bare callsign they would not apply.
TEST(DecodeAprs, AppliesDefinitionsAddressedWithTheSsid) {
  char values[80];
  const uint16_t n = telemetry_values_text(values, sizeof values - 1, 7, 1, 2, 3, 4, -50.0f, DALLAS_QF_UNKNOWN,
                                           PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_FULL);
  values[n] = '\0';
  for (const uint8_t ssid : {uint8_t{13}, uint8_t{0}}) {
    const std::string from = std::string(_CALL) + (ssid != 0 ? "-" + std::to_string(ssid) : "");
    const std::string header = from + ">QKVTRM,WIDE1-1:";
    const std::string to = std::string(":") + telemetry_make_addressee(_CALL, ssid).text + ":";
    const std::string out = decode_aprs({header + to + TELEMETRY_PARM, header + to + TELEMETRY_EQNS,
                                         header + to + TELEMETRY_UNIT, header + values});
    EXPECT_FALSE(decode_aprs_complains(out)) << out;
    EXPECT_NE(out.find("Seq=7, Rx10min=1 Pkt, Tx10min=2 Pkt, Digi10min=3 Pkt, HostTx10m=4 Pkt, Tempre=-50.0 DegC"),
              std::string::npos)
        << "ssid " << int{ssid} << "\n"
        << out;
  }
}

// The two forms the station no longer sends, and why: a three-digit humidity
// is misread, and an addressee shorter than nine characters is refused.
TEST(DecodeAprs, MisreadsTheFormsTheStationAvoids) {
  const std::string header = std::string(_CALL) + ">QKVTRM,WIDE1-1:";
  const std::string humidity = decode_aprs({header + wx_position.text + "270/013g021t070r...p...P...b10132h045"});
  EXPECT_NE(humidity.find("humidity 4, \"5\""), std::string::npos) << humidity;
  const std::string addressee = decode_aprs({header + ":QX4S   :" + TELEMETRY_PARM});
  EXPECT_TRUE(decode_aprs_complains(addressee)) << addressee;
}

TEST(DecodeAprs, ReadsTheStatus) {
  OwnTxBench bench;
  telemetry_send_status();
  bench.settle();
  ASSERT_EQ(bench.air().size(), 1u);
  const std::string out = decode_aprs(bench.air());
  EXPECT_FALSE(decode_aprs_complains(out)) << out;
  EXPECT_NE(out.find("Status Report\nVelmora firmware " SW_VER "-" SW_DATE " by ZX9QRV"), std::string::npos) << out;
}

}  // namespace
