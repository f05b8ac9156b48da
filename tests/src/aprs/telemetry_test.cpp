// Telemetry: the temperature code, the value report against printf of its
// format, the sequence, the definitions with their addressee and pauses, and
// the status text.
#include "aprs/telemetry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "channel_access.h"
#include "main.h"
#include "support/cases.h"
#include "support/own_tx_bench.h"

namespace {

using ::PrintTo;

// One row of the code table. The name becomes part of the generated test name, so it must be
// unique in the table and use only letters, digits and underscores.
struct CodeCase {
  const char* name;
  float temperature;
  uint8_t code;
};
class TelemetryTemperatureCode : public ::testing::TestWithParam<CodeCase> {};
TEST_P(TelemetryTemperatureCode, CodesHalfDegreesFromMinus50) {
  // The code is the number of half degrees above -50, cut to a whole number: 21.3 gives 71.3 * 2 =
  // 142.6 and so 142, and 0.74 gives 101.48 and so 101.
  EXPECT_EQ(telemetry_temperature_code(GetParam().temperature), GetParam().code);
}
// The ends are not symmetrical. Below -50 the code stays at 0, which a true -50.0 also gives,
// while above 70.0 (code 240) it jumps to 255. Not-a-number must land on 0 as well; every ordered
// comparison with it is false, so a range check written the other way round could let it reach the
// integer conversion.
INSTANTIATE_TEST_SUITE_P(
    Edges, TelemetryTemperatureCode,
    ::testing::Values(CodeCase{"minus_50_is_in_range", -50.0f, 0}, CodeCase{"below_range", -50.01f, 0},
                      CodeCase{"minus_60", -60.0f, 0}, CodeCase{"freezing", 0.0f, 100}, CodeCase{"mild_21_3", 21.3f, 142},
                      CodeCase{"quarter_degree_truncated", 0.74f, 101}, CodeCase{"top_of_range", 70.0f, 240},
                      CodeCase{"above_range", 70.1f, 255}, CodeCase{"failed_reading", -128.0f, 0},
                      CodeCase{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 0}),
    case_name);

std::string values(uint16_t seq, uint16_t rx, uint16_t tx, uint16_t digi, uint16_t kiss, float t, dallas_qf_t d,
                   pressure_qf_t p, humidity_qf_t h, wind_qf_t w) {
  char buf[MAIN_OWN_APRS_MSG_SIZE] = {};
  // One byte is held back from the offered room, so the zeroed buffer keeps a terminator. The
  // string is then built from the returned length, which makes a wrong length fail the comparison
  // even when the characters are right.
  const uint16_t n = telemetry_values_text(buf, sizeof buf - 1, seq, rx, tx, digi, kiss, t, d, p, h, w);
  return std::string(buf, n);
}

TEST(TelemetryValuesText, ExampleReport) {
  // 21.3 degrees is code 142. In the bit field the first 1 is the full DS reading and the fourth
  // is the unknown pressure.
  EXPECT_EQ(values(5, 12, 3, 0, 1, 21.3f, DALLAS_QF_FULL, PRESSURE_QF_UNKNOWN, HUMIDITY_QF_FULL, WIND_QF_FULL),
            "T#005,012,003,000,001,142,10010000");
  // An unknown DS reading sets none of the first three bits, while an unknown wind sets both the
  // sixth and the seventh.
  EXPECT_EQ(values(0, 0, 0, 0, 0, 0.0f, DALLAS_QF_UNKNOWN, PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_UNKNOWN),
            "T#000,000,000,000,000,100,00000110");
}

// The traffic channels saturate at 255.
TEST(TelemetryValuesText, CountsAbove255Report255) {
  // Counts just past a byte tell saturation from truncation: cut to eight bits, 256 would read
  // 000, 281 would read 025 and 300 would read 044. The row 65535 could not show this alone, as
  // its low byte is 255 anyway.
  struct Case {
    uint16_t count;
    const char* field;
  };
  for (const Case c : {Case{254, "254"}, Case{255, "255"}, Case{256, "255"}, Case{281, "255"}, Case{300, "255"},
                       Case{65535, "255"}}) {
    const std::string f = c.field;
    // The receive count goes in alone first and the other three follow in the second check, so a
    // count printed in the wrong field is noticed too.
    EXPECT_EQ(values(1, c.count, 0, 0, 0, 0.0f, DALLAS_QF_FULL, PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_FULL),
              "T#001," + f + ",000,000,000,100,10000000")
        << c.count;
    EXPECT_EQ(values(1, 0, c.count, c.count, c.count, 0.0f, DALLAS_QF_FULL, PRESSURE_QF_FULL, HUMIDITY_QF_FULL,
                     WIND_QF_FULL),
              "T#001,000," + f + "," + f + "," + f + ",100,10000000")
        << c.count;
  }
}

// Bits from the quality factors, as the channel table gives them.
struct BitsCase {
  const char* name;
  dallas_qf_t dallas;
  pressure_qf_t pressure;
  humidity_qf_t humidity;
  wind_qf_t wind;
  const char* bits;
};
class TelemetryBits : public ::testing::TestWithParam<BitsCase> {};
TEST_P(TelemetryBits, FollowTheQualityFactors) {
  const BitsCase c = GetParam();
  const std::string text = values(1, 0, 0, 0, 0, 0.0f, c.dallas, c.pressure, c.humidity, c.wind);
  // The bits are the last eight characters of the report. A text shorter than that would make the
  // unsigned start position wrap, and substr would throw instead of comparing.
  EXPECT_EQ(text.substr(text.size() - 8), c.bits);
}
// Each row departs from all_full in one or two factors, so a changed bit points at its source.
// Unknown and missing share a bit for pressure and for humidity, and their degraded state looks
// the same as full. Wind differs: degraded sets the sixth bit, missing the seventh, unknown both.
// The eighth bit is 0 in every row.
INSTANTIATE_TEST_SUITE_P(
    Table, TelemetryBits,
    ::testing::Values(
        BitsCase{"all_full", DALLAS_QF_FULL, PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_FULL, "10000000"},
        BitsCase{"ds_degraded", DALLAS_QF_DEGRADATED, PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_FULL, "01000000"},
        BitsCase{"ds_missing", DALLAS_QF_NOT_AVALIABLE, PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_FULL, "00100000"},
        BitsCase{"ds_unknown_wind_unknown", DALLAS_QF_UNKNOWN, PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_UNKNOWN,
                 "00000110"},
        BitsCase{"pressure_unknown", DALLAS_QF_FULL, PRESSURE_QF_UNKNOWN, HUMIDITY_QF_FULL, WIND_QF_FULL, "10010000"},
        BitsCase{"pressure_missing", DALLAS_QF_FULL, PRESSURE_QF_NOT_AVALIABLE, HUMIDITY_QF_FULL, WIND_QF_FULL,
                 "10010000"},
        BitsCase{"pressure_degraded", DALLAS_QF_FULL, PRESSURE_QF_DEGRADATED, HUMIDITY_QF_FULL, WIND_QF_FULL,
                 "10000000"},
        BitsCase{"humidity_unknown", DALLAS_QF_FULL, PRESSURE_QF_FULL, HUMIDITY_QF_UNKNOWN, WIND_QF_FULL, "10001000"},
        BitsCase{"humidity_missing", DALLAS_QF_FULL, PRESSURE_QF_FULL, HUMIDITY_QF_NOT_AVALIABLE, WIND_QF_FULL,
                 "10001000"},
        BitsCase{"humidity_degraded", DALLAS_QF_FULL, PRESSURE_QF_FULL, HUMIDITY_QF_DEGRADATED, WIND_QF_FULL,
                 "10000000"},
        BitsCase{"wind_degraded", DALLAS_QF_FULL, PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_DEGRADATED, "10000100"},
        BitsCase{"wind_missing", DALLAS_QF_FULL, PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_NOT_AVALIABLE,
                 "10000010"}),
    case_name);

TEST(TelemetryValuesText, MatchesPrintfOfTheFormat) {
  // The fixed seed repeats the same draws on every run, so a failure can be reproduced.
  std::mt19937 rng(10);
  for (int i = 0; i < 100000; ++i) {
    // Kept to three digits, because %03d only pads and would print a larger number wider.
    const auto seq = static_cast<uint16_t>(rng() % 1000);
    // The counts are drawn as bytes so that the printf side needs no saturation; larger counts
    // have their own test above.
    const auto rx = static_cast<uint8_t>(rng()), tx = static_cast<uint8_t>(rng());
    const auto digi = static_cast<uint8_t>(rng()), kiss = static_cast<uint8_t>(rng());
    // Runs from -60.00 to 79.99 and so crosses both ends of the coded range, -50 and 70.
    const float t = -60.0f + static_cast<float>(rng() % 14000) / 100.0f;
    // The draws give 0 to 3 for each factor. An enumerator with a higher value would not be
    // reached until the modulus is raised.
    const auto d = static_cast<dallas_qf_t>(rng() % 4);
    const auto p = static_cast<pressure_qf_t>(rng() % 4);
    const auto h = static_cast<humidity_qf_t>(rng() % 4);
    const auto w = static_cast<wind_qf_t>(rng() % 4);
    auto b = [](bool on) { return on ? '1' : '0'; };
    char expected[80];
    // The temperature code comes from the function under test, so this loop checks only how it is
    // printed; its value is pinned by the table of half degrees. The bit conditions are written
    // out again here and must change together with the format.
    std::snprintf(expected, sizeof expected, "T#%03d,%03d,%03d,%03d,%03d,%03d,%c%c%c%c%c%c%c0", seq, rx, tx, digi, kiss,
                  telemetry_temperature_code(t), b(d == DALLAS_QF_FULL), b(d == DALLAS_QF_DEGRADATED),
                  b(d == DALLAS_QF_NOT_AVALIABLE), b(p == PRESSURE_QF_UNKNOWN || p == PRESSURE_QF_NOT_AVALIABLE),
                  b(h == HUMIDITY_QF_UNKNOWN || h == HUMIDITY_QF_NOT_AVALIABLE),
                  b(w == WIND_QF_DEGRADATED || w == WIND_QF_UNKNOWN), b(w == WIND_QF_NOT_AVALIABLE || w == WIND_QF_UNKNOWN));
    // ASSERT ends the loop at the first mismatch instead of reporting up to 100000 of them.
    ASSERT_EQ(values(seq, rx, tx, digi, kiss, t, d, p, h, w), expected);
  }
}

// The addressee is exactly nine characters: the sending station with its
// SSID, space-padded.
struct AddresseeCase {
  const char* name;
  const char* call;
  uint8_t ssid;
  const char* addressee;
};
class TelemetryAddressee : public ::testing::TestWithParam<AddresseeCase> {};
TEST_P(TelemetryAddressee, IsNineCharacters) {
  const AddresseeCase c = GetParam();
  // The string comparison also checks that the text ends right after the ninth character.
  EXPECT_STREQ(telemetry_make_addressee(c.call, c.ssid).text, c.addressee);
}
// SSID 0 is left out together with its dash, so QX4STN gets three spaces. With SSID 13 the six
// letters, the dash and two digits fill all nine places and no padding remains.
INSTANTIATE_TEST_SUITE_P(
    Calls, TelemetryAddressee,
    ::testing::Values(AddresseeCase{"six_characters", "QX4STN", 0, "QX4STN   "},
                      AddresseeCase{"four_characters", "QX4S", 0, "QX4S     "},
                      AddresseeCase{"weather_ssid", "QX4STN", 13, "QX4STN-13"},
                      AddresseeCase{"short_with_ssid", "QX4S", 7, "QX4S-7   "},
                      AddresseeCase{"one_character", "Q", 15, "Q-15     "}),
    case_name);

TEST(TelemetryDefinitionText, AddressesTheConfiguredStation) {
  char buf[MAIN_OWN_APRS_MSG_SIZE] = {};
  const uint16_t n = telemetry_definition_text(buf, sizeof buf - 1, TELEMETRY_PARM);
  // The first check takes the addressee from telemetry_addressee and so holds for any station; the
  // check on 16 characters ties it to one configuration. Those 16 are a colon, nine for the
  // addressee, a colon and the five of "PARM.".
  EXPECT_EQ(std::string(buf, n),
            std::string(":") + telemetry_addressee.text +
                ":PARM.Rx10min,Tx10min,Digi10min,HostTx10m,Tempre,DS_QF_FULL,DS_QF_DEGRAD,DS_QF_NAVBLE,QNH_QF_NAVBLE,"
                "HUM_QF_NAVBLE,WIND_QF_DEGR,WIND_QF_NAVB");
  // The reference configuration: QX4STN, SSID 0.
  EXPECT_EQ(std::string(buf, 16), ":QX4STN   :PARM.");
}

TEST(TelemetrySendValues, NumbersTheReportsAndWrapsAfter999) {
  OwnTxBench bench;
  // The counter holds the number of the next report. From 998 the three calls send 998, 999 and
  // 000 and leave it at 1.
  telemetry_counter = 998;
  for (int i = 0; i < 3; ++i) {
    // Cleared in every round, so the 1 expected below was set by this call and not by the one
    // before.
    after_tx_lock = 0;
    telemetry_send_values(0, 0, 0, 0, 0.0f, DALLAS_QF_FULL, PRESSURE_QF_FULL, HUMIDITY_QF_FULL, WIND_QF_FULL);
    EXPECT_EQ(after_tx_lock, 1);
    // Each report is given time to go out before the next is built, because the text stays in the
    // shared main_own_aprs_msg.
    bench.settle(2000);
  }
  EXPECT_EQ(telemetry_counter, 1);
  const std::string h = own_header();
  EXPECT_EQ(bench.air(), (std::vector<std::string>{h + "T#998,000,000,000,000,100,10000000",
                                                   h + "T#999,000,000,000,000,100,10000000",
                                                   h + "T#000,000,000,000,000,100,10000000"}));
  EXPECT_EQ(tx10m, 3);
}

TEST(TelemetrySendValues, FirstReportAfterResetIsNumberZero) {
  OwnTxBench bench;
  // The test never sets telemetry_counter, so the number 000 relies on the counter being zero once
  // the bench is constructed.
  telemetry_send_values(12, 3, 0, 1, 21.3f, DALLAS_QF_FULL, PRESSURE_QF_UNKNOWN, HUMIDITY_QF_FULL, WIND_QF_FULL);
  bench.settle(2000);
  EXPECT_EQ(bench.air(), std::vector<std::string>{own_header() + "T#000,012,003,000,001,142,10010000"});
  // The message buffer keeps the text without the header that goes before it on air.
  EXPECT_EQ(std::string(main_own_aprs_msg), "T#000,012,003,000,001,142,10010000");
}

TEST(TelemetrySendChnsDescription, SendsTheThreeDefinitionsWithPauses) {
  OwnTxBench bench;
  // The pauses alone: with FullDuplex channel access adds no slots.
  channel_full_duplex = 1;
  after_tx_lock = 0;
  const vm::cycles_t start = vm::now();
  telemetry_send_chns_description();
  // Read before the bench settles, so that only the time spent inside the call is measured.
  const vm::cycles_t returned = vm::now();
  EXPECT_EQ(after_tx_lock, 1);
  bench.settle();
  const std::string h = own_header() + ":" + telemetry_addressee.text + ":";
  EXPECT_EQ(bench.air(), (std::vector<std::string>{h + TELEMETRY_PARM, h + TELEMETRY_EQNS, h + TELEMETRY_UNIT}));
  // Each definition is keyed at least 1.2 s (give or take a tick) after the
  // previous one left the air; the call returns 1.2 s after keying the last.
  const std::vector<sim::TxBurst>& b = bench.radio.bursts();
  // ASSERT rather than EXPECT, since the lines below index the three bursts.
  ASSERT_EQ(b.size(), 3u);
  // There is no pause ahead of the first definition.
  EXPECT_LT(b[0].keyed_at - start, vm::ms(10));
  // The gap runs from the release of one burst to the keying of the next, so the length of a
  // definition does not enter into it.
  for (size_t i = 1; i < b.size(); ++i) {
    EXPECT_GE(b[i].keyed_at - b[i - 1].released_at, vm::ms(1190)) << i;
    EXPECT_LE(b[i].keyed_at - b[i - 1].released_at, vm::ms(1220)) << i;
  }
  EXPECT_GE(returned - b[2].keyed_at, vm::ms(1190));
  EXPECT_LE(returned - b[2].keyed_at, vm::ms(1220));
}

TEST(TelemetrySendStatus, SendsTheFirmwareVersionAndLeavesTheDigipeaterLockAlone) {
  OwnTxBench bench;
  // Cleared first, so the 0 afterwards shows that the status call did not set the lock, unlike the
  // value report and the definitions, which leave it at 1.
  after_tx_lock = 0;
  telemetry_send_status();
  EXPECT_EQ(after_tx_lock, 0);
  bench.settle(2000);
  // The version text is compared literally and has to be updated here when the firmware's text
  // changes.
  EXPECT_EQ(bench.air(), std::vector<std::string>{own_header() + ">Velmora firmware DF08-30092020 by ZX9QRV"});
}

}  // namespace
