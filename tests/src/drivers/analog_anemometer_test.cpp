// The anemometer's arithmetic: the batch filter (debounce, slew limiting, the
// representative interval), the speed conversion, the vane mapping and the
// quality factor; and the vane handler on TIM3 of the virtual board.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "drivers/analog_anemometer.h"
#include "main.h"
#include "rte_wx.h"
#include "stm32f100.h"
#include "vm/board.h"
#include "wx_handler.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

// One batch and what the filter must make of it: the intervals in milliseconds, the single
// interval that stands for them, and which of the two flags the batch must raise.
struct BatchCase {
  const char* name;
  std::vector<uint16_t> intervals;  // the nine between ten captures
  uint16_t representative;
  bool slew;
  bool debounce;
};

class AnemometerBatch : public ::testing::TestWithParam<BatchCase> {
 protected:
  void SetUp() override {
    // Both flags are globals that outlive a test, so one left set by an earlier case could pass
    // for this case's result.
    analog_anemometer_slew_limit_fired = 0;
    analog_anemometer_deboucing_fired = 0;
  }
};

TEST_P(AnemometerBatch, FiltersNineIntervals) {
  const BatchCase& c = GetParam();
  uint16_t times[ANALOG_ANEMOMETER_SPEED_PULSES_N] = {};
  times[0] = 64000;  // the 16-bit differences wrap like the timer
  for (size_t i = 0; i < c.intervals.size(); ++i) {
    // The cast brings the sum back to 16 bits. With steady_1000 the captures run 64000, 65000, 464
    // (66000 - 65536), and 464 - 65000 taken in 16 bits is 1000 again.
    times[i + 1] = static_cast<uint16_t>(times[i] + c.intervals[i]);
  }
  uint16_t intervals[ANALOG_ANEMOMETER_SPEED_PULSES_N] = {};
  EXPECT_EQ(analog_anemometer_filter_batch(times, intervals), c.representative);
  EXPECT_EQ(analog_anemometer_slew_limit_fired, c.slew ? 1 : 0);
  EXPECT_EQ(analog_anemometer_deboucing_fired, c.debounce ? 1 : 0);
  // Ten captures give only nine differences, so the tenth slot must stay 0.
  EXPECT_EQ(intervals[9], 0);
}

// When every interval is bounce, none is left to choose from and the result is 30000, which the
// speed conversion below turns into 0. One batch can raise both flags: in bounce_and_slew the 12
// is dropped and the closing 900 is limited.
INSTANTIATE_TEST_SUITE_P(
    PartExamples, AnemometerBatch,
    ::testing::Values(
        BatchCase{"steady_1000", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1000, false, false},
        // The last interval is cut to 2000 (step 1000).
        BatchCase{"jump_to_3000", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 3000}, 1000, true, false},
        // 300 then 100: step 25, the 300 becomes 125.
        BatchCase{"drop_300_to_100", {300, 100, 100, 100, 100, 100, 100, 100, 100}, 125, true, false},
        // 10 ms is contact bounce: dropped, the rest decides.
        BatchCase{"bounce_10ms", {1000, 1000, 10, 990, 1000, 1000, 1000, 1000, 1000}, 1000, false, true},
        BatchCase{"all_bounce", {10, 10, 10, 10, 10, 10, 10, 10, 10}, 30000, false, true},
        BatchCase{"bounce_and_slew", {200, 12, 200, 200, 200, 200, 200, 200, 900}, 200, true, true},
        BatchCase{"steady_200", {200, 200, 200, 200, 200, 200, 200, 200, 200}, 200, false, false}),
    case_name);

TEST(AnemometerSpeed, PulseIntervalToTenthsOfMetresPerSecond) {
  analog_anemometer_pulses_per_m_s_constant = 10;
  // The results fit 10000 / interval, cut to a whole number: 10000 / 6 gives 1666 and 10000 /
  // 30000 gives 0. Intervals of 5 ms and less would give 2000 and more, but read as 0.
  const std::pair<uint16_t, uint32_t> cases[] = {{1000, 10}, {100, 100}, {2000, 5}, {6, 1666},
                                                 {5, 0},     {1, 0},     {30000, 0}, {200, 50}};
  for (const auto& [ms, tenths] : cases) {
    EXPECT_EQ(analog_anemometer_get_ms_from_pulse(ms), tenths) << ms << " ms";
  }
}

class AnemometerVane : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    main_clocks_enable();  // TIM3's clock is the start-up's
    master_time = 100000;
    analog_anemometer_init(10, MAIN_VANE_LOWER_BOUNDARY, MAIN_VANE_UPPER_BOUNDARY, MAIN_VANE_POLARITY);
    // A direction that no case below computes, so a returned 123 can only be the kept one.
    rte_wx_winddirection_last = 123;
    analog_anemometer_direction_doesnt_work = 0;
  }
  // One call of the handler after `elapsed_ms` with `edges` counted by TIM3.
  int16_t handle(uint16_t edges, uint32_t elapsed_ms = 1000) {
    // The counter is loaded while stopped. The time is then set from the handler's own count
    // start, not from the last call, so the handler sees exactly `elapsed_ms` however often it has
    // run.
    TIM_Cmd(TIM3, DISABLE);
    TIM_SetCounter(TIM3, edges);
    TIM_Cmd(TIM3, ENABLE);
    master_time = analog_anemometer_direction_count_start + elapsed_ms;
    return analog_anemometer_direction_handler();
  }
};

TEST_F(AnemometerVane, CoefficientsOfTheReferenceVane) {
  EXPECT_EQ(analog_anemometer_a_coeff, 161);
  EXPECT_EQ(analog_anemometer_b_coeff, -2206);
}

TEST_F(AnemometerVane, CountsToDegrees) {
  // The values fit a count first cut to whole percents of 8280, then percent * 3.6 * 1.61 - 220.6,
  // with negatives read as 0. So 3229 (38 %) gives 0 while 3230 (39 %) gives 5.44, cut to 5; 5713
  // is still 68 % and gives 173.
  const std::pair<uint16_t, uint16_t> cases[] = {{3147, 0},   {3229, 0},   {3230, 5},   {4140, 69},
                                                 {5713, 173}, {6210, 214}, {8280, 359}};
  for (const auto& [count, degrees] : cases) {
    EXPECT_EQ(analog_anemometer_direction_from_count(count), degrees) << count;
    EXPECT_EQ(handle(count), degrees) << count;
    EXPECT_EQ(rte_wx_winddirection_last, degrees);
    EXPECT_EQ(TIM_GetCounter(TIM3), 0) << "the count starts again";
  }
  EXPECT_EQ(analog_anemometer_direction_doesnt_work, 0);
}

TEST_F(AnemometerVane, SilentVaneKeepsTheDirectionAndFlagsIt) {
  const uint32_t good_before = wx_last_good_wind_time;
  EXPECT_EQ(handle(0), 123);
  EXPECT_EQ(analog_anemometer_direction_doesnt_work, 1);
  // No edges means no sign of life from the vane, so the time of the last good wind must not move,
  // although a direction is still returned.
  EXPECT_EQ(wx_last_good_wind_time, good_before);
}

TEST_F(AnemometerVane, OverFullScaleKeepsTheDirectionWithoutFlag) {
  // One edge above full scale. The value is unusable, but the vane is plainly alive, so the
  // good-wind time moves on and no flag is raised.
  EXPECT_EQ(handle(8281), 123);
  EXPECT_EQ(analog_anemometer_direction_doesnt_work, 0);
  EXPECT_EQ(wx_last_good_wind_time, master_time);
}

// A loop held up for two seconds counted two seconds of edges: that is the
// frequency of 69 degrees, not full scale.
TEST_F(AnemometerVane, LongerCountIsScaledToOneSecond) {
  EXPECT_EQ(handle(8280, 2000), 69);
  // 12420 * 1000 / 3000 is 4140, the count for 69 degrees. Scaling has to come before the
  // full-scale check, since the raw 12420 would be refused and leave 123.
  EXPECT_EQ(handle(12420, 3000), 69);
}

TEST(AnemometerQualityFactor, FromTheThreeFlagsWhichItClears) {
  struct Case {
    uint8_t s, d, w;
    analog_wind_qf_t qf;
  };
  // Speed flags alone grade the quality, with a value of its own for both together. A silent vane
  // alone means not available, but with either speed flag it becomes unknown.
  const Case cases[] = {{0, 0, 0, AN_WIND_QF_FULL},           {0, 1, 0, AN_WIND_QF_DEGRADED_DEBOUNCE},
                        {1, 0, 0, AN_WIND_QF_DEGRADED_SLEW},  {1, 1, 0, AN_WIND_QF_DEGRADED},
                        {0, 0, 1, AN_WIND_QF_NOT_AVALIABLE},  {1, 0, 1, AN_WIND_QF_UNKNOWN},
                        {0, 1, 1, AN_WIND_QF_UNKNOWN},        {1, 1, 1, AN_WIND_QF_UNKNOWN}};
  for (const Case& c : cases) {
    analog_anemometer_slew_limit_fired = c.s;
    analog_anemometer_deboucing_fired = c.d;
    analog_anemometer_direction_doesnt_work = c.w;
    EXPECT_EQ(analog_anemometer_get_qf(), c.qf) << int{c.s} << int{c.d} << int{c.w};
    EXPECT_EQ(analog_anemometer_get_qf(), AN_WIND_QF_FULL) << "flags cleared";
  }
}

}  // namespace
