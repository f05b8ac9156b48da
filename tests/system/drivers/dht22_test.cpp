// DHT22 driver: decoding of the data sheet's byte examples and the bit
// threshold as tables; whole exchanges on PC4 and EXTI line 4 against the
// DHT22 model, its failures among them.
#include "drivers/_dht22.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/cases.h"
#include "support/sensor_bench.h"
#include "board_pins.h"
#include "devices/dht22.h"
#include "it_handlers.h"
#include "main.h"
#include "vm/board.h"
#include "vm/nvic.h"
#include "devices/weather.h"

namespace {

using ::PrintTo;

// Edge-to-edge times on either side of the driver's limit of 20 ticks.
constexpr uint8_t ZERO_TICKS = 15, ONE_TICKS = 24;

// Edge-to-edge times as the interrupt records them for these bytes.
void record(const std::array<uint8_t, 5>& bytes) {
  bitsDuration[0] = 30;  // the response's edge, ignored
  // Bits are sent highest first, and the response's edge shifts them by one place. In the byte
  // 0x02 the set bit is i = 6, so bitsDuration[7] becomes 24.
  for (int i = 0; i < 40; ++i) {
    bitsDuration[i + 1] = ((bytes[i / 8] >> (7 - i % 8)) & 1u) != 0 ? ONE_TICKS : ZERO_TICKS;
  }
}

struct DecodeCase {
  const char* name;
  // Humidity high and low byte, temperature high and low byte, then the low eight bits of the sum
  // of these four.
  std::array<uint8_t, 5> bytes;
  uint8_t humidity;
  // Tenths of a degree in two's complement, kept in an unsigned type: -10.1 degC is -101, or
  // 0xFF9B.
  uint16_t scaled;
  dht22QF qf;
};
class Dht22Decode : public ::testing::TestWithParam<DecodeCase> {};
TEST_P(Dht22Decode, BytesToValues) {
  const auto& c = GetParam();
  record(c.bytes);
  dht22Values v{};
  dht22_decode(&v);
  EXPECT_EQ(v.humidity, c.humidity);
  EXPECT_EQ(v.scaledTemperature, c.scaled);
  EXPECT_EQ(v.qf, c.qf);
  // The state says only that decoding has run; a wrong checksum or an impossible value ends in the
  // same state and shows in the quality alone.
  EXPECT_EQ(dht22State, DHT22_STATE_DATA_DECD);
}
// The sensor sends sign and magnitude: 0x8065 is the sign bit with 101, which becomes -101. The
// limits are tested one step apart: a humidity of 1000 against 1001 tenths, 800 against 801 and
// -400 against -401. In HumidityWraps 65535 / 10 = 6553 is cut to eight bits, 153, so the value
// looks odd but the quality is degraded.
INSTANTIATE_TEST_SUITE_P(Cases, Dht22Decode,
                         ::testing::Values(DecodeCase{"DataSheet", {0x02, 0x8C, 0x01, 0x5F, 0xEE}, 65, 351, DHT22_QF_FULL},
                                           DecodeCase{"Negative", {0x02, 0x8C, 0x80, 0x65, 0x73}, 65, 0xFF9B, DHT22_QF_FULL},
                                           DecodeCase{"BadChecksum", {0x02, 0x8C, 0x01, 0x5F, 0xEF}, 65, 351,
                                                      DHT22_QF_DEGRADATED},
                                           // Good checksums over what the part cannot measure.
                                           DecodeCase{"FullHumidity", {0x03, 0xE8, 0x01, 0x5F, 0x4B}, 100, 351,
                                                      DHT22_QF_FULL},
                                           DecodeCase{"HumidityOverFull", {0x03, 0xE9, 0x01, 0x5F, 0x4C}, 100, 351,
                                                      DHT22_QF_DEGRADATED},
                                           DecodeCase{"HumidityWraps", {0xFF, 0xFF, 0x01, 0x5F, 0x5E}, 6553 % 256, 351,
                                                      DHT22_QF_DEGRADATED},
                                           DecodeCase{"Hottest", {0x02, 0x8C, 0x03, 0x20, 0xB1}, 65, 800, DHT22_QF_FULL},
                                           DecodeCase{"TooHot", {0x02, 0x8C, 0x03, 0x21, 0xB2}, 65, 801,
                                                      DHT22_QF_DEGRADATED},
                                           DecodeCase{"Coldest", {0x02, 0x8C, 0x81, 0x90, 0x9F}, 65, 0xFE70, DHT22_QF_FULL},
                                           DecodeCase{"TooCold", {0x02, 0x8C, 0x81, 0x91, 0xA0}, 65, 0xFE6F,
                                                      DHT22_QF_DEGRADATED}),
                         case_name);

struct ThresholdCase {
  const char* name;
  uint8_t ticks;
  uint8_t bit;
};
class Dht22Threshold : public ::testing::TestWithParam<ThresholdCase> {};
TEST_P(Dht22Threshold, LongerThanTwentyTicksIsAOne) {
  record({0, 0, 0, 0, 0});
  // This is the top bit of the 16-bit humidity, so a one gives 0x8000 = 32768, divided by 10 is
  // 3276, and the low eight bits of that are 204. The checksum does not fit then, but the humidity
  // is stored all the same.
  bitsDuration[1] = GetParam().ticks;  // the first bit of the humidity
  dht22Values v{};
  dht22_decode(&v);
  EXPECT_EQ(v.humidity, GetParam().bit != 0 ? 0x8000 / 10 % 256 : 0);
}
INSTANTIATE_TEST_SUITE_P(Cases, Dht22Threshold,
                         ::testing::Values(ThresholdCase{"Twenty", 20, 0}, ThresholdCase{"TwentyOne", 21, 1}),
                         case_name);

TEST(Dht22DecodeNull, ChangesNothing) {
  // Decoding would move this state on to DHT22_STATE_DATA_DECD, so finding it unchanged proves
  // that the null pointer made the call return early.
  dht22State = DHT22_STATE_DATA_RDY;
  dht22_decode(nullptr);
  EXPECT_EQ(dht22State, DHT22_STATE_DATA_RDY);
}

// Exchanges with the model, the tick, EXTI and the supply as the station has them.
class Dht22Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_bench_bring_up();
    sensor_supply_on(SUPPLY);
    NVIC_EnableIRQ(TIM4_IRQn);
    NVIC_EnableIRQ(TIM7_IRQn);
    dht22_init();
  }
  // Starts an exchange and lets it end as the loop would see it.
  void exchange() {
    // This only starts the exchange; the bits are then collected by interrupts while virtual time
    // runs.
    dht22_comm(&values);
    // The limit of 20 ms keeps a driver that never reaches an end state from hanging the test.
    const vm::cycles_t end = vm::now() + vm::ms(20);
    while (vm::now() < end && dht22State != DHT22_STATE_DATA_RDY && dht22State != DHT22_STATE_TIMEOUT) {
      vm::run_for(vm::us(100));
      dht22_timeout_keeper();
    }
    // Decoding is left out after a timeout, when the recorded times are incomplete, so values then
    // keeps what the driver itself put there.
    if (dht22State == DHT22_STATE_DATA_RDY) {
      dht22_decode(&values);
    }
  }
  static constexpr const board_pin_t& SUPPLY = board_pin(BOARD_SENSOR_SUPPLY_1);
  // weather has to be declared before sensor, which is constructed with it.
  sim::Weather weather;
  sim::Dht22 sensor{weather, SUPPLY.port, SUPPLY.pin};
  dht22Values values{};
};

TEST_F(Dht22Exchange, ReceivesTheWeather) {
  weather.set({-10.1, 1000, 65.2});
  exchange();
  EXPECT_EQ(dht22State, DHT22_STATE_DATA_DECD);
  EXPECT_EQ(values.humidity, 65);
  // -10.1 degC in tenths is -101, in 16-bit two's complement 0xFF9B.
  EXPECT_EQ(values.scaledTemperature, 0xFF9B);
  EXPECT_EQ(values.qf, DHT22_QF_FULL);
  EXPECT_TRUE(vm::is_enabled(TIM4_IRQn)) << "the modem's timers are back";
  EXPECT_TRUE(vm::is_enabled(TIM7_IRQn));
  // The edge interrupt has to be off once the exchange is over, or later edges on the line would
  // still be taken as data.
  EXPECT_FALSE(vm::is_enabled(EXTI4_IRQn));
}

struct ExchangeFailure {
  const char* name;
  const char* mode;
  // The final dht22State. A damaged answer that arrives whole still ends as decoded, not as a
  // timeout.
  uint8_t state;
  dht22QF qf;
};
class Dht22Failures : public Dht22Exchange, public ::testing::WithParamInterface<ExchangeFailure> {};
TEST_P(Dht22Failures, EndAsTheDriverSays) {
  ASSERT_TRUE(sensor.fail(GetParam().mode));
  exchange();
  EXPECT_EQ(dht22State, GetParam().state);
  EXPECT_EQ(values.qf, GetParam().qf);
  EXPECT_TRUE(vm::is_enabled(TIM4_IRQn));
  EXPECT_TRUE(vm::is_enabled(TIM7_IRQn));
  EXPECT_FALSE(vm::is_enabled(EXTI4_IRQn));
  EXPECT_EQ(TIM2->CR1 & TIM_CR1_CEN, 0u) << "the tick is stopped";
}
// Silent and StopsAfterThirtyBits end in the same state and differ in quality: without any answer
// the sensor is unavailable, while a broken-off answer leaves the quality unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dht22Failures,
    ::testing::Values(ExchangeFailure{"Silent", "silent", DHT22_STATE_TIMEOUT, DHT22_QF_UNAVALIABLE},
                      ExchangeFailure{"StopsAfterThirtyBits", "stop-after-30", DHT22_STATE_TIMEOUT, DHT22_QF_UNKNOWN},
                      ExchangeFailure{"BadChecksum", "bad-checksum", DHT22_STATE_DATA_DECD, DHT22_QF_DEGRADATED}),
    case_name);

// dht22_timeout_keeper is not called here, unlike in exchange(), so the end of the stall has to
// come from the interrupt alone.
TEST_F(Dht22Exchange, AStallEndsInTheTickInterruptWithoutTheLoop) {
  ASSERT_TRUE(sensor.fail("stop-after-12"));
  dht22_comm(&values);
  // The start has to have succeeded and handed over to the interrupts; otherwise the timeout below
  // could come from an earlier stage.
  ASSERT_EQ(dht22State, DHT22_STATE_COMMS_IRQ);
  EXPECT_FALSE(vm::is_enabled(TIM4_IRQn));
  // The loop is busy elsewhere (waiting for a transmission, say).
  vm::run_for(vm::ms(5));
  EXPECT_EQ(dht22State, DHT22_STATE_TIMEOUT);
  EXPECT_TRUE(vm::is_enabled(TIM4_IRQn)) << "the tone interrupt runs again";
  EXPECT_TRUE(vm::is_enabled(TIM7_IRQn));
}

}  // namespace
