// DS18B20 driver: the data sheet's CRC and conversion examples, the quality
// boundaries and the averaging ring as tables; whole queries on the one-wire
// pins against the DS18B20 model, its failures among them.
#include "drivers/dallas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cases.h"
#include "support/sensor_bench.h"
#include "board_pins.h"
#include "devices/ds18b20.h"
#include "it_handlers.h"
#include "main.h"
#include "vm/board.h"
#include "vm/nvic.h"
#include "devices/weather.h"

namespace {

using ::PrintTo;

struct CrcCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint8_t crc;
};
class DallasCrc : public ::testing::TestWithParam<CrcCase> {};
TEST_P(DallasCrc, DataSheetValues) {
  const auto& c = GetParam();
  // For the empty case data() may be a null pointer, so a length of 0 has to return 0 without
  // reading a byte.
  EXPECT_EQ(dallas_calculate_crc8(c.bytes.data(), static_cast<uint8_t>(c.bytes.size())), c.crc);
}
// Running the CRC over the data and its own CRC byte gives 0, so a receiver can check all nine
// scratchpad bytes in one pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, DallasCrc,
    ::testing::Values(CrcCase{"RomCode", {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00}, 0xA2},
                      CrcCase{"Scratchpad", {0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10}, 0x25},
                      CrcCase{"WithItsCrcIsZero", {0x91, 0x01, 0x4B, 0x46, 0x7F, 0xFF, 0x0F, 0x10, 0x25}, 0x00},
                      CrcCase{"Empty", {}, 0x00}),
    case_name);

struct ConversionCase {
  const char* name;
  // The sensor's 16-bit two's complement value in sixteenths of a degree: 0x0191 is 401, and 401 /
  // 16 = 25.0625.
  uint16_t raw;
  float celsius;
  dallas_qf_t qf;
};
class DallasConversion : public ::testing::TestWithParam<ConversionCase> {};
TEST_P(DallasConversion, TemperatureAndQuality) {
  const auto& c = GetParam();
  // The low byte is the first argument, the order in which the scratchpad delivers the two.
  const float t = dallas_convert(static_cast<uint8_t>(c.raw & 0xFF), static_cast<uint8_t>(c.raw >> 8));
  EXPECT_FLOAT_EQ(t, c.celsius);
  EXPECT_EQ(dallas_classify(t), c.qf);
}
// The cases sit close to the limits: -25.0 is still full quality and one sixteenth less is
// degraded; at the top the change lies between 38.75 and 39.0. The ends of the part's range, -55
// and 125, already count as not available. 0x0800 is 2048 / 16 = 128, one step past the largest
// value with matching sign bits.
INSTANTIATE_TEST_SUITE_P(Cases, DallasConversion,
                         ::testing::Values(ConversionCase{"Plus25", 0x0191, 25.0625f, DALLAS_QF_FULL},
                                           ConversionCase{"MinusHalf", 0xFFF8, -0.5f, DALLAS_QF_FULL},
                                           ConversionCase{"Minus25", 0xFE6F, -25.0625f, DALLAS_QF_DEGRADATED},
                                           ConversionCase{"Minus25Exactly", 0xFE70, -25.0f, DALLAS_QF_FULL},
                                           ConversionCase{"TopOfFull", 0x026C, 38.75f, DALLAS_QF_FULL},
                                           ConversionCase{"Warm", 0x0268, 38.5f, DALLAS_QF_FULL},
                                           ConversionCase{"Hot", 0x0270, 39.0f, DALLAS_QF_DEGRADATED},
                                           ConversionCase{"PowerOn", 0x0550, 85.0f, DALLAS_QF_DEGRADATED},
                                           ConversionCase{"Top", 0x07D0, 125.0f, DALLAS_QF_NOT_AVALIABLE},
                                           ConversionCase{"Bottom", 0xFC90, -55.0f, DALLAS_QF_NOT_AVALIABLE},
                                           // Beyond what the part measures: never folded into the weather's range.
                                           ConversionCase{"FarTooHot", 0x0F00, 240.0f, DALLAS_QF_NOT_AVALIABLE},
                                           ConversionCase{"SignBitsSplit", 0x0800, 128.0f, DALLAS_QF_NOT_AVALIABLE},
                                           ConversionCase{"FarTooCold", 0xF000, -256.0f, DALLAS_QF_NOT_AVALIABLE}),
                         case_name);

struct RingCase {
  const char* name;
  std::vector<float> pushed;
  float average, min, max;
};
class DallasRing : public ::testing::TestWithParam<RingCase> {};
TEST_P(DallasRing, Statistics) {
  // Left uninitialised on purpose of the check: dallas_init has to set each part of the ring that
  // the statistics use.
  dallas_average_t ring;
  dallas_init(GPIOC, GPIO_Pin_11, 11, &ring);
  for (const float v : GetParam().pushed) {
    dallas_average(v, &ring);
  }
  // An empty ring gives -128 as average and a minimum of 128 above a maximum of -128, values that
  // no real set of measurements can produce together.
  EXPECT_FLOAT_EQ(dallas_get_average(&ring), GetParam().average);
  EXPECT_FLOAT_EQ(dallas_get_min(&ring), GetParam().min);
  EXPECT_FLOAT_EQ(dallas_get_max(&ring), GetParam().max);
}
// The ring has nine slots, so the tenth push replaces the 1: 2 to 10 add up to 54, and 54 / 9 = 6,
// with 2 as the new minimum.
INSTANTIATE_TEST_SUITE_P(Cases, DallasRing,
                         ::testing::Values(RingCase{"Untouched", {}, -128.0f, 128.0f, -128.0f},
                                           RingCase{"One", {21.0f}, 21.0f, 21.0f, 21.0f},
                                           RingCase{"TenWrapOnce", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 6.0f, 2.0f, 10.0f},
                                           RingCase{"Negative", {-3.0f, -1.0f}, -2.0f, -3.0f, -1.0f}),
                         case_name);

TEST(DallasRingLayout, TenPushesOverwriteTheFirstSlot) {
  dallas_average_t ring;
  dallas_init(GPIOC, GPIO_Pin_11, 11, &ring);
  for (int i = 1; i <= 10; ++i) {
    dallas_average(static_cast<float>(i), &ring);
  }
  EXPECT_EQ(ring.values[0], 10.0f);
  EXPECT_EQ(ring.values[1], 2.0f);
  EXPECT_EQ(ring.values[8], 9.0f);
  // current points at the slot to be written next, which in a full ring holds the oldest value,
  // here the 2.
  EXPECT_EQ(ring.current, &ring.values[1]);
}

// Queries on the pins against the model, with the tick, the modem's timer
// lines and the sensor's supply as the station has them.
class DallasQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_bench_bring_up();
    // The model takes its power from this pin, so without the supply each query would find no
    // sensor.
    sensor_supply_on(SUPPLY);
    constexpr const board_pin_t& OUT = board_pin(BOARD_ONEWIRE_OUT);
    dallas_init(board_gpio(OUT), board_pin_mask(OUT), OUT.pin, &ring);
    // Both interrupts are on before the query, as in the running station, so that a query which
    // fails to turn them on again is noticed.
    NVIC_EnableIRQ(TIM4_IRQn);
    NVIC_EnableIRQ(TIM7_IRQn);
  }
  float query(dallas_qf_t& qf) {
    const float t = dallas_measure(&qf);
    // The time counts from the construction of the fixture, not from the call: it includes SetUp
    // and, for a second query, everything before it.
    took = vm::now() - started;
    return t;
  }
  static constexpr const board_pin_t& SUPPLY = board_pin(BOARD_SENSOR_SUPPLY_2);
  // weather has to stay declared before sensor, which is built with it; members are constructed in
  // the order of their declaration.
  sim::Weather weather;
  sim::Ds18b20 sensor{weather, SUPPLY.port, SUPPLY.pin};
  dallas_average_t ring{};
  vm::cycles_t started = vm::now();
  vm::cycles_t took = 0;
};

TEST_F(DallasQuery, ReadsTheTemperatureToASixteenth) {
  weather.set({-7.3, 1000, 50});
  dallas_qf_t qf = DALLAS_QF_UNKNOWN;
  // -7.3 * 16 = -116.8, rounded to -117, and -117 / 16 = -7.3125. Sixteenths are exact in a float,
  // so plain equality is enough.
  EXPECT_EQ(query(qf), -7.3125f);  // the nearest 1/16
  EXPECT_EQ(qf, DALLAS_QF_FULL);
  EXPECT_EQ(sensor.conversions(), 1u);
  // One reset comes before the conversion command and another before the scratchpad is read.
  EXPECT_EQ(sensor.presences(), 2u);
  // Conversion wait plus two resets, four bytes out and nine in.
  EXPECT_GT(took, vm::ms(950));
  // Thirteen bytes are 104 bit slots of about 60 to 120 microseconds each, so the traffic adds
  // only some milliseconds to the conversion wait.
  EXPECT_LT(took, vm::ms(975));
  // The modem's timers are back, the tick is stopped.
  EXPECT_TRUE(vm::is_enabled(TIM4_IRQn));
  EXPECT_TRUE(vm::is_enabled(TIM7_IRQn));
  EXPECT_EQ(TIM2->CR1 & TIM_CR1_CEN, 0u);
}

struct FailureCase {
  const char* name;
  const char* mode;
  float celsius;
  dallas_qf_t qf;
};
// Combines the bench of DallasQuery with a parameter, so each failure runs through a complete
// query on the pins.
class DallasFailures : public DallasQuery, public ::testing::WithParamInterface<FailureCase> {};
TEST_P(DallasFailures, ReportedByTheQuery) {
  // Stops the case if the model refuses the mode; otherwise a healthy sensor would be measured.
  ASSERT_TRUE(sensor.fail(GetParam().mode));
  dallas_qf_t qf = DALLAS_QF_UNKNOWN;
  EXPECT_EQ(query(qf), GetParam().celsius);
  EXPECT_EQ(qf, GetParam().qf);
}
// -128 stands for no reading, whatever the reason. The power-on 85 arrives with a correct CRC and
// could be a real temperature, so it is passed on and only the quality marks it as doubtful.
INSTANTIATE_TEST_SUITE_P(Cases, DallasFailures,
                         ::testing::Values(FailureCase{"Absent", "absent", -128.0f, DALLAS_QF_NOT_AVALIABLE},
                                           FailureCase{"StuckLow", "stuck-low", -128.0f, DALLAS_QF_NOT_AVALIABLE},
                                           FailureCase{"Crc", "crc", -128.0f, DALLAS_QF_NOT_AVALIABLE},
                                           FailureCase{"PowerOn85", "power-on-85", 85.0f, DALLAS_QF_DEGRADATED}),
                         case_name);

// Only the supply clears the hang: the failure mode is not reset by any other call, and the query
// in between shows that an unpowered sensor also gives -128.
TEST_F(DallasQuery, AHungSensorAnswersAgainAfterAPowerCycle) {
  ASSERT_TRUE(sensor.fail("stuck-low"));
  dallas_qf_t qf = DALLAS_QF_UNKNOWN;
  EXPECT_EQ(query(qf), -128.0f);
  board_pin_write(SUPPLY, false);
  vm::run_for(vm::ms(2000));
  EXPECT_EQ(query(qf), -128.0f) << "unpowered";
  board_pin_write(SUPPLY, true);
  // 20.1875 is 323 / 16, the reading for the weather the model starts with, since this test sets
  // none.
  EXPECT_EQ(query(qf), 20.1875f);
  EXPECT_EQ(qf, DALLAS_QF_FULL);
}

}  // namespace
