// BME280 driver: the data sheet's compensation example and edge cases, as
// tables; the register exchanges against the BME280 model on I2C1.
#include "drivers/bme280.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/bme280.h"
#include "drivers/i2c.h"
#include "it_handlers.h"
#include "main.h"
#include "vm/board.h"
#include "vm/i2c.h"
#include "devices/weather.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

// The calibration block's byte layout, from coefficients.
void load(const sim::Bme280::Calibration& c) {
  // The block is a global that earlier tests have filled; clearing it also gives byte 24, which
  // nothing below writes, a known value.
  std::memset(bme280_calibration_data, 0, sizeof bme280_calibration_data);
  // Low byte first. Masking the int works for signed and unsigned coefficients alike: -1000 is
  // 0xFC18 in two's complement and is stored as 18, FC.
  auto put = [](int at, int v) {
    bme280_calibration_data[at] = static_cast<uint8_t>(v & 0xFF);
    bme280_calibration_data[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  };
  put(0, c.T1);
  put(2, c.T2);
  put(4, c.T3);
  put(6, c.P1);
  const int p[] = {c.P2, c.P3, c.P4, c.P5, c.P6, c.P7, c.P8, c.P9};
  // P2 to P9 follow P1 without a gap, at offsets 8, 10 and so on up to 22.
  for (int i = 0; i < 8; ++i) {
    put(8 + 2 * i, p[i]);
  }
  bme280_calibration_data[25] = c.H1;
  put(26, c.H2);
  bme280_calibration_data[28] = c.H3;
  // H4 and H5 are 12-bit values that share byte 30: its low half holds the low four bits of H4,
  // its high half those of H5. With H4 = 0x123 and H5 = 0x045 the three bytes are 12, 53, 04.
  bme280_calibration_data[29] = static_cast<uint8_t>((c.H4 >> 4) & 0xFF);
  bme280_calibration_data[30] = static_cast<uint8_t>((c.H4 & 0x0F) | ((c.H5 & 0x0F) << 4));
  bme280_calibration_data[31] = static_cast<uint8_t>((c.H5 >> 4) & 0xFF);
  bme280_calibration_data[32] = static_cast<uint8_t>(c.H6);
}

constexpr sim::Bme280::Calibration EXAMPLE = sim::Bme280::DATASHEET_EXAMPLE;

TEST(Bme280Compensation, DatasheetExample) {
  // BST-BME280-DS002 section 4.2.3 (as BMP280 data sheet table 16).
  load(EXAMPLE);
  // The getters have to join the halves from the shared byte again; a swapped half would show here
  // before it distorts a humidity.
  EXPECT_EQ(bme280_get_dig_H4(), EXAMPLE.H4);
  EXPECT_EQ(bme280_get_dig_H5(), EXAMPLE.H5);
  bme280_qf_t qf = BME280_QF_FULL;
  float t = 0, p = 0;
  // Temperature has to come first: it leaves t_fine behind, which the pressure formula takes as
  // input. Here (128422 * 5 + 128) / 256 gives 2508, that is 25.08 degC.
  EXPECT_EQ(bme280_get_temperature(&t, 519888, &qf), BME280_OK);
  EXPECT_EQ(t_fine, 128422);
  EXPECT_FLOAT_EQ(t, 25.08f);
  EXPECT_EQ(bme280_get_pressure(&p, 415148, &qf), BME280_OK);
  EXPECT_FLOAT_EQ(p, 1006.56f);
  EXPECT_EQ(qf, BME280_QF_FULL);
}

struct TemperatureCase {
  const char* name;
  uint32_t adc_T;
  float min, max;  // degC
};
class Bme280Temperatures : public ::testing::TestWithParam<TemperatureCase> {};
TEST_P(Bme280Temperatures, SignAndRange) {
  load(EXAMPLE);
  bme280_qf_t qf = BME280_QF_FULL;
  float t = 0;
  (void)bme280_get_temperature(&t, GetParam().adc_T, &qf);
  EXPECT_GE(t, GetParam().min);
  EXPECT_LE(t, GetParam().max);
  // t_fine carries the sign into the other two formulas, so it has to agree with the temperature
  // handed out.
  EXPECT_EQ(t < 0, t_fine < 0);
}
// adc_T / 16 below dig_T1 (27504 x 16 = 440064) is below 0 degC.
INSTANTIATE_TEST_SUITE_P(Cases, Bme280Temperatures,
                         ::testing::Values(TemperatureCase{"Example", 519888, 25.07f, 25.09f},
                                           TemperatureCase{"JustBelowZero", 440000, -0.2f, 0.0f},
                                           TemperatureCase{"Frost", 400000, -15.0f, -10.0f},
                                           TemperatureCase{"Hot", 600000, 40.0f, 60.0f}),
                         case_name);

// With dig_P1 at 0 the divisor of the pressure formula becomes 0, so no ADC code can give a
// pressure. The driver has to notice this instead of dividing.
TEST(Bme280Compensation, ZeroCalibrationMakesThePressureImpossible) {
  std::memset(bme280_calibration_data, 0, sizeof bme280_calibration_data);
  bme280_qf_t qf = BME280_QF_FULL;
  // 123.0 is a mark: it must still be there after the refused pressure.
  float t = 0, p = 123.0f;
  (void)bme280_get_temperature(&t, 519888, &qf);
  EXPECT_EQ(bme280_get_pressure(&p, 415148, &qf), BME280_WRONG_PRESSURE_READOUT);
  EXPECT_EQ(qf, BME280_QF_PRESSURE_DEGRADED);
  EXPECT_EQ(p, 123.0f) << "output unchanged";
}

// A damaged calibration block or measurement: the formulas wrap as the
// chip's 32-bit arithmetic does instead of overflowing (undefined), and a
// reading outside the part's range (-40..85 degC, 300..1100 hPa) is not taken.
TEST(Bme280Compensation, OverflowingCalibrationGivesNoTemperature) {
  // A copy, so that the shared example stays intact for the other tests.
  sim::Bme280::Calibration c = EXAMPLE;
  c.T1 = 0;  // ((adc_T >> 3) - 0) x dig_T2 leaves 32 bits
  load(c);
  bme280_qf_t qf = BME280_QF_FULL;
  float t = 123.0f;
  EXPECT_EQ(bme280_get_temperature(&t, 0xFFFFF, &qf), BME280_WRONG_TEMPERATURE_READOUT);
  // 0xFFFFF >> 3 is 131071, and 131071 x 26435 = 3464861885 wraps to -830105411. Shifted right by
  // 11 that is -405325, and the second term, which wraps too, adds 1. The result is about -79
  // degC, below the part's range. t_fine keeps this value although the reading is refused.
  EXPECT_EQ(t_fine, -405324) << "the wrapped 32-bit result";
  EXPECT_EQ(qf, BME280_QF_GEN_DEGRADED);
  EXPECT_EQ(t, 123.0f) << "output unchanged";
}

struct PressureRangeCase {
  const char* name;
  uint32_t adc_P;
  int32_t result;
  float hpa;  // stored, or the value left in place
  bme280_qf_t qf;
};
class Bme280PressureRange : public ::testing::TestWithParam<PressureRangeCase> {};
// The temperature is the same in each case, so t_fine is fixed and only adc_P decides the result.
TEST_P(Bme280PressureRange, OnlyInsideThePartsRange) {
  load(EXAMPLE);
  bme280_qf_t qf = BME280_QF_FULL;
  float t = 0, p = 123.0f;
  (void)bme280_get_temperature(&t, 519888, &qf);
  EXPECT_EQ(bme280_get_pressure(&p, GetParam().adc_P, &qf), GetParam().result);
  EXPECT_FLOAT_EQ(p, GetParam().hpa);
  EXPECT_EQ(qf, GetParam().qf);
}
// The pressure falls as the code rises: 415148 gives 1006.56 hPa, 600000 only 689.21, and 0 lies
// above 1100. For 0xFFFFF the formula's 1048576 - adc_P leaves 1, less than the 45683 it subtracts
// next, so the unsigned value wraps and the range check has to catch it.
INSTANTIATE_TEST_SUITE_P(Cases, Bme280PressureRange,
                         ::testing::Values(PressureRangeCase{"Low", 600000, BME280_OK, 689.21f, BME280_QF_FULL},
                                           PressureRangeCase{"AboveRange", 0, BME280_WRONG_PRESSURE_READOUT, 123.0f,
                                                             BME280_QF_PRESSURE_DEGRADED},
                                           PressureRangeCase{"Wrapped", 0xFFFFF, BME280_WRONG_PRESSURE_READOUT, 123.0f,
                                                             BME280_QF_PRESSURE_DEGRADED}),
                         case_name);

struct HumidityCase {
  const char* name;
  uint16_t adc_H;
  int8_t expected;
  bme280_qf_t qf;
};
class Bme280Humidities : public ::testing::TestWithParam<HumidityCase> {};
// Humidity is compensated with t_fine as well, hence the temperature call before it.
TEST_P(Bme280Humidities, ClampedAndQualified) {
  load(EXAMPLE);
  bme280_qf_t qf = BME280_QF_FULL;
  float t = 0;
  (void)bme280_get_temperature(&t, 519888, &qf);
  // -1 lies outside the clamped range of 0 to 100, so it cannot be mistaken for a stored result.
  int8_t h = -1;
  EXPECT_EQ(bme280_get_humidity(&h, GetParam().adc_H, &qf), BME280_OK);
  EXPECT_EQ(h, GetParam().expected);
  // A clamped humidity still returns BME280_OK. Only the quality flag tells, and only at the upper
  // end: a negative result becomes 0 with the flag left at full.
  EXPECT_EQ(qf, GetParam().qf);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, Bme280Humidities,
    ::testing::Values(HumidityCase{"NegativeIsZero", 0, 0, BME280_QF_FULL},
                      HumidityCase{"Saturated", 0xFFFF, 100, BME280_QF_HUMIDITY_DEGRADED},
                      // The model's code for 55.5 % at 25.08 degC with the same coefficients.
                      HumidityCase{"Middle",
                                   sim::Bme280::raw_for_calibration(EXAMPLE, {25.08, 1006.56, 55.5}).humidity, 55,
                                   BME280_QF_FULL}),
    case_name);

// The model's raw codes, through the firmware's integer compensation, give
// back the values the model was set to, within the formats' resolution.
struct RoundTripCase {
  const char* name;
  sim::WeatherValues v;
};
class Bme280RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};
TEST_P(Bme280RoundTrip, IntegerCompensationMatchesTheModel) {
  load(EXAMPLE);
  const sim::WeatherValues& v = GetParam().v;
  // The model works backwards from the weather to ADC codes, so an error made in the driver's
  // formulas alone does not cancel out.
  const auto raw = sim::Bme280::raw_for_calibration(EXAMPLE, v);
  bme280_qf_t qf = BME280_QF_FULL;
  float t = 0, p = 0;
  int8_t h = 0;
  (void)bme280_get_temperature(&t, raw.temperature, &qf);
  (void)bme280_get_pressure(&p, raw.pressure, &qf);
  (void)bme280_get_humidity(&h, raw.humidity, &qf);
  // The driver gives hundredths of a degree; the limit is one such step and a little for the
  // float.
  EXPECT_NEAR(t, v.temperature_c, 0.011);
  EXPECT_NEAR(p, v.pressure_hpa, 0.05);  // the 32-bit formula is within a few pascal
  // The driver drops the fraction instead of rounding, as the cast does: 88.5 % is expected as 88.
  EXPECT_EQ(h, static_cast<int8_t>(v.humidity_pct));
}
INSTANTIATE_TEST_SUITE_P(Cases, Bme280RoundTrip,
                         ::testing::Values(RoundTripCase{"Mild", {20.2, 1013.25, 55.5}},
                                           RoundTripCase{"Frost", {-12.3, 1032.45, 88.5}},
                                           RoundTripCase{"Storm", {31.7, 962.15, 30.5}}),
                         case_name);

}  // namespace
