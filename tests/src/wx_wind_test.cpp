// Wind averaging: the vector mean of the direction ring, the speed ring's
// mean and gust while it fills and after, and the choice between the Modbus
// sensor and the analog anemometer with the wind QF that goes with it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "drivers/analog_anemometer.h"
#include "modbus_rtu/rtu_serial_io.h"
#include "rte_wx.h"
#include "station_config.h"
#include "station_interface.h"
#include "wx_handler.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

// The mean as the averaging defines it, with the C library's sinf and cosf.
int16_t reference_mean(const std::vector<uint16_t>& d) {
  int32_t xs = 0, ys = 0;
  for (const uint16_t v : d) {
    const float r = static_cast<float>(v) * direction_constant;
    xs += static_cast<int16_t>(cosf(r) * 100.0);
    ys += static_cast<int16_t>(sinf(r) * 100.0);
  }
  const auto n = static_cast<int32_t>(d.size());
  auto deg = static_cast<int16_t>(static_cast<double>(atan2f(static_cast<float>(ys / n), static_cast<float>(xs / n))) *
                                  57.29577951308232);
  return deg < 0 ? static_cast<int16_t>(deg + 360) : deg;
}

struct MeanCase {
  const char* name;
  std::vector<uint16_t> directions;
  int16_t mean;
};

class WindDirectionMean : public ::testing::TestWithParam<MeanCase> {};

TEST_P(WindDirectionMean, PartExamples) {
  const MeanCase& c = GetParam();
  EXPECT_EQ(wx_wind_direction_mean(c.directions.data(), static_cast<uint8_t>(c.directions.size())), c.mean);
}

INSTANTIATE_TEST_SUITE_P(Directions, WindDirectionMean,
                         ::testing::Values(MeanCase{"across_north", {350, 10}, 0}, MeanCase{"opposite", {90, 270}, 0},
                                           MeanCase{"west", {270}, 270}, MeanCase{"north_east", {0, 90}, 45},
                                           MeanCase{"north_west", {300, 330}, 315},
                                           MeanCase{"truncated_components", {10, 20, 30}, 19},
                                           MeanCase{"just_west_of_north", {359}, 0},
                                           MeanCase{"register_over_360", {450}, 90}),
                         case_name);

// The compile-time components give what sinf and cosf give, for every
// bearing alone and beside its neighbours.
TEST(WindDirectionMean, SameAsTheLibraryForEveryBearing) {
  for (uint16_t d = 0; d < 360; ++d) {
    const std::vector<uint16_t> one{d};
    const std::vector<uint16_t> three{d, static_cast<uint16_t>((d + 7) % 360), static_cast<uint16_t>((d + 100) % 360)};
    EXPECT_EQ(wx_wind_direction_mean(one.data(), 1), reference_mean(one)) << d;
    EXPECT_EQ(wx_wind_direction_mean(three.data(), 3), reference_mean(three)) << d;
  }
}

// The store and the sources at their start, before each case.
class WindPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    rte_wx_init();
    wx_wind_pool_call_counter = 0;
    rte_wx_windspeed_it = 0;
    rte_wx_winddirection_it = 0;
    (void)rtu_serial_init(&rte_wx_rtu_pool_queue);
    analog_anemometer_pulses_per_m_s_constant = _ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED;
    analog_anemometer_slew_limit_fired = 0;
    analog_anemometer_deboucing_fired = 0;
    analog_anemometer_direction_doesnt_work = 0;
    master_time = 1000000;
  }
  // Analog wind: an interval of `ms` between pulses, the vane at `degrees`.
  static void analog(uint16_t ms, uint16_t degrees) {
    rte_wx_windspeed_pulses = ms;
    rte_wx_winddirection_last = degrees;
  }
  // The Modbus block the getters read, last read `age_ms` ago (-1: never).
  static void modbus(uint16_t value, int64_t age_ms) {
    rte_wx_modbus_rtu_f4.registers_values[0] = value;
    rte_wx_rtu_pool_queue.last_call_to_function[3] = age_ms < 0 ? 0 : master_time - static_cast<uint32_t>(age_ms);
  }
};

TEST_F(WindPoll, MeanAndGustWhileTheRingFills) {
  analog(1000, 90);  // 1.0 m/s
  wx_pool_anemometer();
  EXPECT_EQ(rte_wx_average_windspeed, 10);
  EXPECT_EQ(rte_wx_max_windspeed, 10);
  EXPECT_EQ(rte_wx_average_winddirection, 90);
  analog(500, 90);  // 2.0
  wx_pool_anemometer();
  EXPECT_EQ(rte_wx_average_windspeed, 15);
  analog(333, 90);  // 3.0
  wx_pool_anemometer();
  EXPECT_EQ(rte_wx_average_windspeed, 20);
  EXPECT_EQ(rte_wx_max_windspeed, 30);
}

TEST_F(WindPoll, MeanTruncates) {
  analog(10000, 0);  // 0.1 m/s
  wx_pool_anemometer();
  analog(5000, 0);  // 0.2
  wx_pool_anemometer();
  EXPECT_EQ(rte_wx_average_windspeed, 1);
}

TEST_F(WindPoll, NineteenthSampleOverwritesTheFirst) {
  analog(100, 0);  // 10.0 m/s, the gust that leaves the ring
  wx_pool_anemometer();
  for (int i = 0; i < 17; ++i) {
    analog(1000, 0);
    wx_pool_anemometer();
  }
  EXPECT_EQ(rte_wx_max_windspeed, 100);
  EXPECT_EQ(rte_wx_average_windspeed, (100 + 17 * 10) / 18);
  analog(1000, 0);
  wx_pool_anemometer();
  EXPECT_EQ(rte_wx_windspeed_it, 1);
  EXPECT_EQ(rte_wx_max_windspeed, 10);
  EXPECT_EQ(rte_wx_average_windspeed, 10);
}

struct SourceCase {
  const char* name;
  int64_t age_ms;  // of the Modbus block, -1: never read
  uint16_t speed;  // what the poll stores
  uint16_t direction;
  analog_wind_qf_t qf;
};

class WindSource : public WindPoll, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(WindSource, ModbusWhileItDeliversElseAnalog) {
  const SourceCase& c = GetParam();
  analog(200, 69);                  // 5.0 m/s from 69 degrees
  analog_anemometer_slew_limit_fired = 1;  // the analog source's QF: degraded by slew
  modbus(12, c.age_ms);             // 12 m/s, and 12 degrees with the reference layout
  wx_pool_anemometer();
  EXPECT_EQ(rte_wx_windspeed[0], c.speed);
  EXPECT_EQ(rte_wx_winddirection[0], c.direction);
  EXPECT_EQ(rte_wx_wind_qf, c.qf);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WindSource,
    ::testing::Values(SourceCase{"fresh_modbus", 1000, 120, 12, AN_WIND_QF_FULL},
                      SourceCase{"ten_minutes_old", RTU_MAXIMUM_VALUE_AGE, 120, 12, AN_WIND_QF_FULL},
                      SourceCase{"older", RTU_MAXIMUM_VALUE_AGE + 10, 120, 12, AN_WIND_QF_DEGRADED},
                      // Never read: not a fresh zero but no Modbus data at all.
                      SourceCase{"never_read", -1, 50, 69, AN_WIND_QF_DEGRADED_SLEW}),
    case_name);

TEST(RtuGetters, NeverReadIsNotAvailableThenTheAgeRule) {
  (void)rtu_serial_init(&rte_wx_rtu_pool_queue);
  master_time = 5000;
  rte_wx_modbus_rtu_f4.registers_values[0] = 123;
  uint16_t speed = 1, direction = 1;
  EXPECT_EQ(rtu_get_wind_speed(&speed), MODBUS_RET_NOT_AVALIABLE);
  EXPECT_EQ(rtu_get_wind_direction(&direction), MODBUS_RET_NOT_AVALIABLE);
  rte_wx_rtu_pool_queue.last_call_to_function[3] = 5000;
  EXPECT_EQ(rtu_get_wind_speed(&speed), MODBUS_RET_OK);
  EXPECT_EQ(rtu_get_wind_direction(&direction), MODBUS_RET_OK);
  EXPECT_EQ(speed, 1230);
  EXPECT_EQ(direction, 123);
  master_time = 5000 + RTU_MAXIMUM_VALUE_AGE + 1;
  speed = direction = 0;
  EXPECT_EQ(rtu_get_wind_speed(&speed), MODBUS_RET_DEGRADED);
  EXPECT_EQ(rtu_get_wind_direction(&direction), MODBUS_RET_DEGRADED);
  EXPECT_EQ(speed, 1230) << "written also when degraded";
  EXPECT_EQ(direction, 123);
}

}  // namespace
