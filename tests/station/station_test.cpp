// The whole station booted on the virtual board: start-up order, interrupt
// set-up and the periodic groups of the main loop in virtual time.
#include <gtest/gtest.h>

#include "support/cases.h"
#include "support/station_startup.h"
#include "board_pins.h"
#include "irq_priorities.h"
#include "it_handlers.h"
#include "main.h"
#include "stm32f100.h"
#include "support/pin_log.h"
#include "vm/board.h"
#include "vm/iwdg.h"
#include "vm/runner.h"
#include "vm/systick.h"
#include "vm/timer.h"

namespace {

using ::PrintTo;

constexpr vm::cycles_t WATCHDOG_TIMEOUT = 4096ull * 128 * vm::CORE_HZ / vm::IwdgModel::LSI_NOMINAL_HZ;  // 13.1 s

TEST(StationStartup, OutputsComeUpInOrder) {
  const board_pin_t& led_upper = board_pins[BOARD_LED_UPPER];
  const board_pin_t& led_bottom = board_pins[BOARD_LED_BOTTOM];
  const board_pin_t& open_collector = board_pins[BOARD_OPEN_COLLECTOR];
  const board_pin_t& watchdog_toggle = board_pins[BOARD_WATCHDOG_TOGGLE];
  PinLog pins;
  for (const board_pin_t* p : {&led_bottom, &led_upper, &open_collector, &watchdog_toggle}) {
    pins.watch(p->port, p->pin);
  }
  run_through_startup();

  // LEDs on (led_init), open collector on, LEDs off, then the watchdog toggle inverted;
  // pins changed by one write are listed in pin order.
  struct Expected {
    char port;
    int pin;
    bool level;
  };
  const Expected expected[] = {{led_upper.port, led_upper.pin, true},
                               {led_bottom.port, led_bottom.pin, true},
                               {open_collector.port, open_collector.pin, true},
                               {led_upper.port, led_upper.pin, false},
                               {led_bottom.port, led_bottom.pin, false},
                               {watchdog_toggle.port, watchdog_toggle.pin, true}};
  ASSERT_EQ(pins.events().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(pins.events()[i].port, expected[i].port) << i;
    EXPECT_EQ(pins.events()[i].pin, expected[i].pin) << i;
    EXPECT_EQ(pins.events()[i].level, expected[i].level) << i;
  }
  // The watchdog was armed before the LEDs and reloaded once more at the end,
  // then by the loop's two-second group, whose countdown ran out during the
  // start-up's sensor steps.
  EXPECT_TRUE(vm::iwdg().running());
  EXPECT_EQ(vm::iwdg().reloads(), 3u);
  EXPECT_EQ(vm::iwdg().timeout(), WATCHDOG_TIMEOUT);
  // Sampling starts only at the end of start-up, after the LEDs went off.
  EXPECT_TRUE(vm::tim7().running());
  EXPECT_FALSE(vm::tim4().running());
  EXPECT_FALSE(vm::tim2().running());
  EXPECT_GT(vm::tim7().updates(), 0u);
  EXPECT_EQ(main_own_path_ln, 3);
}

TEST(StationStartup, TickAndInterruptPriorities) {
  run_through_startup();
  EXPECT_EQ(static_cast<uint32_t>(SysTick->LOAD), 239999u);
  EXPECT_EQ((SCB->AIRCR & SCB_AIRCR_PRIGROUP_MASK) >> SCB_AIRCR_PRIGROUP_SHIFT, 3u);  // four pre-emption bits
  // Every line has the priority of the station's table, whoever sets it.
  for (const it_priority_t& p : it_priorities) {
    EXPECT_EQ(NVIC_GetPriority(p.irq), p.priority) << "irq " << static_cast<int>(p.irq);
  }
  // 38400 sampling interrupts a second, 100 ticks a second.
  const uint64_t samples = vm::tim7().updates();
  const uint64_t ticks = vm::systick().wraps();
  vm::Station::get().run_for(vm::ms(1000));
  EXPECT_EQ(vm::tim7().updates() - samples, 38400u);
  EXPECT_EQ(vm::systick().wraps() - ticks, 100u);
  // The tick starts after the clock set-up (about 2.2 ms for crystal and PLL).
  EXPECT_NEAR(static_cast<double>(master_time), vm::to_seconds(vm::now()) * 1000.0, 13.0);
}

TEST(StationLoop, TwoSecondGroupReloadsTheWatchdog) {
  vm::Station& station = vm::Station::get();
  run_through_startup();
  const uint64_t at_start = vm::iwdg().reloads();
  station.run_for(vm::ms(20000));
  EXPECT_EQ(vm::iwdg().reloads() - at_start, 10u);
  // The loop runs the group when the countdown falls below one tick, so the
  // period is 2 s give or take a tick.
  const vm::cycles_t last = vm::iwdg().last_reload();
  EXPECT_LE(vm::now() - last, vm::ms(2010));
  EXPECT_FALSE(station.reset_happened());
}

TEST(StationLoop, CountdownsReloadAfterTheirPeriods) {
  vm::Station& station = vm::Station::get();
  // Just after the first sensor period (65.5 s from the tick's start; the
  // collection itself holds the loop only for the BME280's read-out) and
  // scheduler period (60 s).
  station.run_for(vm::ms(67000));
  EXPECT_GT(main_wx_sensors_pool_timer, 65500 - 1600);
  EXPECT_LE(main_wx_sensors_pool_timer, 65500);
  EXPECT_GT(main_packet_tx_pool_timer, 60000 - 7100);
  EXPECT_LT(main_packet_tx_pool_timer, 60000 - 6900);
  for (int32_t c : {main_one_second_pool_timer, main_two_second_pool_timer, main_ten_second_pool_timer}) {
    EXPECT_GE(c, 10);
  }
}

// A pass that blocks past several periods runs each group once afterwards.
TEST(StationLoop, LongBlockRunsEachGroupOnce) {
  vm::Station& station = vm::Station::get();
  run_through_startup();
  station.run_for(vm::ms(1000));
  vm::stall_thread_mode(vm::now(), vm::ms(10000));
  const uint64_t before = vm::iwdg().reloads();
  station.run_for(vm::ms(9000));
  // Inside the block: nothing reloads; the two-second countdown runs negative.
  EXPECT_EQ(vm::iwdg().reloads(), before);
  EXPECT_LT(main_two_second_pool_timer, -6000);
  EXPECT_EQ(main_one_second_pool_timer, 0);
  station.run_for(vm::ms(1100));
  EXPECT_EQ(vm::iwdg().reloads(), before + 1);
  EXPECT_GT(main_two_second_pool_timer, 1800);
  EXPECT_GT(main_one_second_pool_timer, 800);
  EXPECT_FALSE(station.reset_happened());
}

// The watchdog period depends on the chip's low-speed oscillator (30 to
// 60 kHz, 17.5 to 8.7 s): a blocked pass, plus up to the 2 s since the last
// reload, must stay under the shortest period, and is certain to be reset
// only past the longest.
struct WatchdogCase {
  const char* name;
  uint32_t lsi_hz;
  uint64_t block_ms;
  bool resets;
};

class StationWatchdog : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(StationWatchdog, BlockedPassAgainstTheWatchdogPeriod) {
  const WatchdogCase c = GetParam();
  vm::iwdg().lsi_hz = c.lsi_hz;
  vm::Station& station = vm::Station::get();
  station.run_for(vm::ms(5000));
  vm::stall_thread_mode(vm::now(), vm::ms(c.block_ms));
  const vm::cycles_t last_reload = vm::iwdg().last_reload();
  station.run_for(vm::ms(c.block_ms + 10000));
  ASSERT_EQ(station.reset_happened(), c.resets);
  if (c.resets) {
    EXPECT_EQ(station.reset_cause(), vm::ResetCause::Watchdog);
    EXPECT_EQ(station.reset_at(), last_reload + 4096ull * 128 * vm::CORE_HZ / c.lsi_hz);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Oscillator, StationWatchdog,
    ::testing::Values(WatchdogCase{"nominal_14s", vm::IwdgModel::LSI_NOMINAL_HZ, 14000, true},
                      WatchdogCase{"nominal_11s", vm::IwdgModel::LSI_NOMINAL_HZ, 11000, false},
                      WatchdogCase{"slowest_18s", vm::IwdgModel::LSI_MIN_HZ, 18000, true},
                      WatchdogCase{"fastest_6s", vm::IwdgModel::LSI_MAX_HZ, 6500, false}),
    case_name);

}  // namespace
