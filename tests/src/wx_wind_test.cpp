// Wind averaging: the vector mean of the direction ring, the speed ring's
// mean and gust over the samples it holds, and the choice between the
// Modbus sensor, the analog anemometer and no wind at all, with the wind QF
// that goes with it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "drivers/analog_anemometer.h"
#include "main.h"
#include "modbus_rtu/rtu_serial_io.h"
#include "rte_wx.h"
#include "station_config.h"
#include "station_interface.h"
#include "wx_handler.h"
#include "support/cases.h"

namespace {

using ::PrintTo;

int16_t mean(const std::vector<uint16_t>& d) {
  return wx_wind_direction_mean(d.data(), static_cast<uint8_t>(d.size()));
}

// The exact vector mean of unit vectors, in degrees 0..360.
double exact_mean(const std::vector<uint16_t>& d) {
  double x = 0, y = 0;
  for (const uint16_t v : d) {
    x += std::cos(v * M_PI / 180.0);
    y += std::sin(v * M_PI / 180.0);
  }
  const double deg = std::atan2(y, x) * 180.0 / M_PI;
  return deg < 0 ? deg + 360.0 : deg;
}

struct MeanCase {
  const char* name;
  std::vector<uint16_t> directions;
  int16_t mean;
};
class WindDirectionMean : public ::testing::TestWithParam<MeanCase> {};
TEST_P(WindDirectionMean, Examples) { EXPECT_EQ(mean(GetParam().directions), GetParam().mean); }
INSTANTIATE_TEST_SUITE_P(
    Directions, WindDirectionMean,
    ::testing::Values(MeanCase{"across_north", {350, 10}, 0}, MeanCase{"opposite", {90, 270}, 0},
                      MeanCase{"west", {270}, 270}, MeanCase{"north_east", {0, 90}, 45},
                      MeanCase{"north_west", {300, 330}, 315}, MeanCase{"three", {10, 20, 30}, 20},
                      MeanCase{"just_west_of_north", {359}, 359}, MeanCase{"steady_7", {7, 7, 7}, 7},
                      MeanCase{"register_360_is_north", {360}, 0},
                      MeanCase{"missing_samples_left_out", {WX_WIND_NONE, 100, WX_WIND_NONE, 110}, 105},
                      MeanCase{"no_sample", {WX_WIND_NONE, WX_WIND_NONE}, WX_DIRECTION_NONE}),
    case_name);

// A steady wind is reported from where it blows, for every bearing (truncated
// components and a truncated angle put nearly half of them 1 degree low).
TEST(WindDirectionMean, EverySteadyBearingIsItself) {
  for (uint16_t d = 0; d < 360; ++d) {
    EXPECT_EQ(mean(std::vector<uint16_t>(18, d)), d);
  }
}

// Any mix of bearings: the exact mean rounded, within what the components'
// resolution allows where the exact mean lies near a half degree.
TEST(WindDirectionMean, IsTheRoundedExactMean) {
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint16_t> d(1 + rng() % 18);
    const uint16_t centre = static_cast<uint16_t>(rng() % 360);
    for (uint16_t& v : d) {
      v = static_cast<uint16_t>((centre + 360 + static_cast<int>(rng() % 120) - 60) % 360);
    }
    const double exact = exact_mean(d);
    const double fraction = exact - std::floor(exact);
    if (std::fabs(fraction - 0.5) < 0.02) {
      continue;
    }
    const int expected = static_cast<int>(std::lround(exact)) % 360;
    ASSERT_EQ(mean(d), expected) << "exact " << exact;
  }
}

// The store and the sources at their start, before each case: both wind
// sources built in, the analog one delivering 1.0 m/s from 90 degrees.
class WindPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    rte_wx_init();
    rte_wx_windspeed_it = 0;
    rte_wx_winddirection_it = 0;
    (void)rtu_serial_init(&rte_wx_rtu_pool_queue);
    main_modbus_rtu_master_enabled = 1;
    main_analog_anemometer_enabled = 1;
    analog_anemometer_pulses_per_m_s_constant = _ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED;
    analog_anemometer_slew_limit_fired = 0;
    analog_anemometer_deboucing_fired = 0;
    analog_anemometer_direction_doesnt_work = 0;
    master_time = 1000000;
    wx_last_good_wind_time = 0;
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
  static void poll(int n = 1) {
    for (int i = 0; i < n; ++i) {
      wx_pool_anemometer();
      master_time = master_time + 10000;
    }
  }
};

TEST_F(WindPoll, MeanAndGustOverTheSamplesHeld) {
  analog(1000, 90);  // 1.0 m/s
  poll();
  EXPECT_EQ(rte_wx_average_windspeed, 10);
  EXPECT_EQ(rte_wx_max_windspeed, 10);
  EXPECT_EQ(rte_wx_average_winddirection, 90);
  analog(500, 90);  // 2.0
  poll();
  EXPECT_EQ(rte_wx_average_windspeed, 15);
  analog(333, 90);  // 3.0
  poll();
  EXPECT_EQ(rte_wx_average_windspeed, 20);
  EXPECT_EQ(rte_wx_max_windspeed, 30);
  analog(10000, 0);  // 0.1: the mean truncates
  poll();
  EXPECT_EQ(rte_wx_average_windspeed, 15);
}

TEST_F(WindPoll, NineteenthSampleOverwritesTheFirst) {
  analog(100, 0);  // 10.0 m/s, the gust that leaves the ring
  poll();
  analog(1000, 0);
  poll(17);
  EXPECT_EQ(rte_wx_max_windspeed, 100);
  EXPECT_EQ(rte_wx_average_windspeed, (100 + 17 * 10) / 18);
  poll();
  EXPECT_EQ(rte_wx_windspeed_it, 1);
  EXPECT_EQ(rte_wx_max_windspeed, 10);
  EXPECT_EQ(rte_wx_average_windspeed, 10);
}

struct SourceCase {
  const char* name;
  int64_t age_ms;     // of the Modbus block, -1: never read
  uint16_t register_value;
  bool vane_works;
  uint16_t speed;     // the sample stored
  uint16_t direction;
  analog_wind_qf_t qf;
};
class WindSource : public WindPoll, public ::testing::WithParamInterface<SourceCase> {};
TEST_P(WindSource, ModbusWhileFreshAndPlausibleElseAnalogElseNone) {
  const SourceCase& c = GetParam();
  analog(200, 69);                         // 5.0 m/s from 69 degrees
  analog_anemometer_slew_limit_fired = 1;  // the analog source's QF: degraded by slew
  analog_anemometer_direction_doesnt_work = c.vane_works ? 0 : 1;
  modbus(c.register_value, c.age_ms);  // speed and direction with the reference layout
  poll();
  EXPECT_EQ(rte_wx_windspeed[0], c.speed);
  EXPECT_EQ(rte_wx_winddirection[0], c.direction);
  EXPECT_EQ(rte_wx_average_windspeed, c.speed);
  EXPECT_EQ(rte_wx_max_windspeed, c.speed);
  EXPECT_EQ(rte_wx_wind_qf, c.qf);
}
constexpr uint16_t NONE = WX_WIND_NONE;
INSTANTIATE_TEST_SUITE_P(
    Sources, WindSource,
    ::testing::Values(
        SourceCase{"fresh_modbus", 1000, 12, true, 120, 12, AN_WIND_QF_FULL},
        SourceCase{"modbus_at_its_age", RTU_MAXIMUM_VALUE_AGE, 12, true, 120, 12, AN_WIND_QF_FULL},
        // Stale: the working anemometer speaks, not the sensor's last value.
        SourceCase{"modbus_stale", RTU_MAXIMUM_VALUE_AGE + 10, 12, true, 50, 69, AN_WIND_QF_DEGRADED_SLEW},
        SourceCase{"modbus_never_read", -1, 12, true, 50, 69, AN_WIND_QF_DEGRADED_SLEW},
        // A speed no wind has, and the sensor's error marker.
        SourceCase{"modbus_120_m_s", 1000, 120, true, 50, 69, AN_WIND_QF_DEGRADED_SLEW},
        SourceCase{"modbus_error_marker", 1000, 0xFFFF, true, 50, 69, AN_WIND_QF_DEGRADED_SLEW},
        SourceCase{"modbus_100_m_s_still_wind", 1000, 100, true, 1000, 100, AN_WIND_QF_FULL},
        // Neither source: no sample, no wind in the report.
        SourceCase{"stale_and_no_vane", RTU_MAXIMUM_VALUE_AGE + 10, 12, false, NONE, NONE, AN_WIND_QF_NOT_AVALIABLE},
        SourceCase{"never_and_no_vane", -1, 12, false, NONE, NONE, AN_WIND_QF_NOT_AVALIABLE}),
    case_name);

TEST_F(WindPoll, WithoutAnySourceTheWindIsMissing) {
  main_modbus_rtu_master_enabled = 0;
  main_analog_anemometer_enabled = 0;
  analog(1000, 90);
  poll();
  EXPECT_EQ(rte_wx_average_windspeed, WX_WIND_NONE);
  EXPECT_EQ(rte_wx_max_windspeed, WX_WIND_NONE);
  EXPECT_EQ(rte_wx_average_winddirection, WX_DIRECTION_NONE);
  EXPECT_EQ(rte_wx_wind_qf, AN_WIND_QF_NOT_AVALIABLE);
}

// Samples the sources did not deliver leave the mean; once the ring holds
// none (three minutes), the wind is missing, and it is back with the next.
TEST_F(WindPoll, MissingSamplesLeaveTheMeanUntilNoneIsLeft) {
  analog(200, 69);
  poll();
  analog_anemometer_direction_doesnt_work = 1;
  poll();
  EXPECT_EQ(rte_wx_average_windspeed, 50);
  EXPECT_EQ(rte_wx_average_winddirection, 69);
  for (int i = 0; i < WIND_AVERAGE_LEN - 2; ++i) {
    analog_anemometer_direction_doesnt_work = 1;
    poll();
  }
  EXPECT_EQ(rte_wx_average_windspeed, 50) << "the one sample is three minutes old";
  analog_anemometer_direction_doesnt_work = 1;
  poll();
  EXPECT_EQ(rte_wx_average_windspeed, WX_WIND_NONE);
  EXPECT_EQ(rte_wx_average_winddirection, WX_DIRECTION_NONE);
  analog(1000, 90);
  poll();
  EXPECT_EQ(rte_wx_average_windspeed, 10);
  EXPECT_EQ(rte_wx_average_winddirection, 90);
}

// Alternating 120 and 80 m/s from the sensor: the 120s are no wind, the
// mean and the gust come from the 80s alone.
TEST_F(WindPoll, ImplausibleSpeedsNeverPushTheMeanAboveTheGust) {
  analog_anemometer_direction_doesnt_work = 1;
  for (int i = 0; i < 2 * WIND_AVERAGE_LEN; ++i) {
    modbus(i % 2 == 0 ? 120 : 80, 1000);
    analog_anemometer_direction_doesnt_work = 1;
    poll();
    ASSERT_LE(rte_wx_average_windspeed, rte_wx_max_windspeed);
  }
  EXPECT_EQ(rte_wx_average_windspeed, 800);
  EXPECT_EQ(rte_wx_max_windspeed, 800);
}

TEST_F(WindPoll, AGoodModbusReadingCountsForTheSupervision) {
  modbus(7, 1000);
  poll();
  EXPECT_EQ(wx_last_good_wind_time, 1000000u);
  modbus(7, RTU_MAXIMUM_VALUE_AGE + 10);
  analog_anemometer_direction_doesnt_work = 1;
  poll();
  EXPECT_EQ(wx_last_good_wind_time, 1000000u) << "a stale one does not";
}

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
