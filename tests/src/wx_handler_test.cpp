// Measurement collection against the sensor models: the store's valid
// values, the DS18B20 slew limit, the pressure ring, the DHT22 steps, the
// waits for a transmission; and the sensor power supervision.
#include "wx_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/cases.h"
#include "support/sensor_bench.h"
#include "board_pins.h"
#include "drivers/_dht22.h"
#include "drivers/bme280.h"
#include "drivers/dallas.h"
#include "drivers/i2c.h"
#include "it_handlers.h"
#include "main.h"
#include "rte_wx.h"
#include "devices/station_devices.h"
#include "vm/board.h"

namespace {

using ::PrintTo;

// The start-up's sensor steps, with the devices of the station attached.
class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_bench_bring_up();
    main_sensors_power_up();
    i2cConfigure();
    main_weather_drivers_init();
    it_handlers_set_priorities();
    main_bme280_start();
  }
  void collect(double celsius, double hpa = 1013.25, double pct = 55.5) {
    devices.weather().set({celsius, hpa, pct});
    wx_get_all_measurements();
  }
  sim::StationDevices devices;
};

TEST_F(Collection, FillsTheStoreFromEverySensor) {
  const vm::cycles_t start = vm::now();
  collect(20.2);
  // What the loop spends blocked per sensor period: the BME280 read-out and
  // the DS18B20 query (950 ms of conversion, resets, 4 bytes out, 9 in).
  const vm::cycles_t blocked = vm::now() - start;
  std::printf("collection blocks the loop %.1f ms\n", vm::to_seconds(blocked) * 1000.0);
  EXPECT_GT(blocked, vm::ms(950));
  EXPECT_LT(blocked, vm::ms(980));
  EXPECT_EQ(rte_wx_bme280_qf, BME280_QF_FULL);
  EXPECT_NEAR(rte_wx_temperature_ms_valid, 20.2, 0.011);
  EXPECT_NEAR(rte_wx_pressure_valid, 1013.25, 0.05);
  EXPECT_EQ(rte_wx_humidity_valid, 55);
  EXPECT_EQ(rte_wx_temperature_dallas_valid, 20.1875f);
  EXPECT_EQ(rte_wx_temperature_average_dallas_valid, 20.1875f);
  EXPECT_EQ(rte_wx_current_dallas_qf, DALLAS_QF_FULL);
  EXPECT_EQ(rte_wx_error_dallas_qf, DALLAS_QF_UNKNOWN);
  EXPECT_EQ(wx_last_good_temperature_time, master_time);
  // The DHT22 on the following passes of the loop.
  vm::cycles_t longest_step = 0;
  for (int i = 0; i < 200 && dht22State != DHT22_STATE_DONE; ++i) {
    const vm::cycles_t step = vm::now();
    wx_pool_dht22();
    longest_step = std::max(longest_step, vm::now() - step);
    vm::run_for(vm::us(100));
  }
  std::printf("longest DHT22 step %.2f ms\n", vm::to_seconds(longest_step) * 1000.0);
  EXPECT_LT(longest_step, vm::us(1100)) << "the start signal and the look for the answer";
  EXPECT_EQ(dht22State, DHT22_STATE_DONE);
  EXPECT_EQ(rte_wx_dht_valid.qf, DHT22_QF_FULL);
  EXPECT_EQ(rte_wx_dht_valid.humidity, 55);
  EXPECT_EQ(rte_wx_dht_valid.scaledTemperature, 202);
  EXPECT_EQ(rte_wx_humidity, 55);
}

struct SlewCase {
  const char* name;
  std::vector<double> readings;  // NAN: the query fails
  std::vector<float> stored;     // rte_wx_temperature_dallas_valid after each
  dallas_qf_t error_qf;
};
class CollectionSlew : public Collection, public ::testing::WithParamInterface<SlewCase> {};
TEST_P(CollectionSlew, LimitsTheChangeFromTheLastAcceptedValue) {
  const SlewCase& c = GetParam();
  for (size_t i = 0; i < c.readings.size(); ++i) {
    if (std::isnan(c.readings[i])) {
      ASSERT_TRUE(devices.ds18b20().fail("absent"));
      collect(0.0);
      ASSERT_TRUE(devices.ds18b20().fail("ok"));
    } else {
      collect(c.readings[i]);
    }
    EXPECT_EQ(rte_wx_temperature_dallas_valid, c.stored[i]) << "collection " << i;
  }
  EXPECT_EQ(rte_wx_error_dallas_qf, c.error_qf);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionSlew,
    ::testing::Values(
        SlewCase{"FirstReadingIsNoJump", {20.0}, {20.0f}, DALLAS_QF_UNKNOWN},
        SlewCase{"ExactlyFourIsNoJump", {20.0, 24.0, 20.0}, {20.0f, 24.0f, 20.0f}, DALLAS_QF_UNKNOWN},
        SlewCase{"AJumpUpMovesFourFromTheLastValue", {20.0, 30.0, 30.0, 30.0}, {20.0f, 24.0f, 28.0f, 30.0f},
                 DALLAS_QF_DEGRADATED},
        SlewCase{"AJumpDownToo", {20.0, 5.0}, {20.0f, 16.0f}, DALLAS_QF_DEGRADATED},
        // No reading was ever accepted: the 0.0 of the store is no reference.
        SlewCase{"AfterAFailedFirstQueryNoJump", {NAN, 20.0}, {0.0f, 20.0f}, DALLAS_QF_NOT_AVALIABLE}),
    case_name);

TEST_F(Collection, AFailedQueryKeepsTheAcceptedValues) {
  collect(20.0);
  const uint32_t stamp = wx_last_good_temperature_time;
  ASSERT_TRUE(devices.ds18b20().fail("crc"));
  vm::run_for(vm::ms(100));
  collect(25.0);
  EXPECT_EQ(rte_wx_temperature_dallas, -128.0f);
  EXPECT_EQ(rte_wx_temperature_dallas_valid, 20.0f);
  EXPECT_EQ(rte_wx_temperature_average_dallas_valid, 20.0f);
  EXPECT_EQ(rte_wx_error_dallas_qf, DALLAS_QF_NOT_AVALIABLE);
  EXPECT_EQ(wx_last_good_temperature_time, stamp);
}

TEST_F(Collection, PressureRingMeansTheFilledSlots) {
  for (double p : {1000.05, 1001.05, 1002.05}) {
    collect(20.0, p);
  }
  EXPECT_NEAR(rte_wx_pressure_valid, 1001.05, 0.05);
  collect(20.0, 1003.05);
  collect(20.0, 1010.05);  // overwrites the first slot
  EXPECT_EQ(rte_wx_pressure_it, 1);
  EXPECT_NEAR(rte_wx_pressure_valid, (1001.05 + 1002.05 + 1003.05 + 1010.05) / 4, 0.05);
}

TEST(PressureRing, NoPlausibleSlotKeepsThePreviousMean) {
  rte_wx_init();
  wx_pressure_store(1000.0f);
  EXPECT_EQ(rte_wx_pressure_valid, 1000.0f);
  for (int i = 0; i < 4; ++i) {
    wx_pressure_store(5.0f);
    EXPECT_EQ(rte_wx_pressure_valid, 1000.0f) << "push " << i;
  }
}

TEST_F(Collection, SaturatedHumidityUpdatesNoValidValue) {
  collect(20.0, 1000.05, 50.5);
  collect(25.0, 1020.05, 100.0);
  EXPECT_EQ(rte_wx_bme280_qf, BME280_QF_HUMIDITY_DEGRADED);
  EXPECT_EQ(rte_wx_humidity, 100);
  EXPECT_EQ(rte_wx_humidity_valid, 50);
  EXPECT_NEAR(rte_wx_pressure_valid, 1000.05, 0.05);
  EXPECT_NEAR(rte_wx_temperature_ms_valid, 20.0, 0.011);
}

struct Bme280FailureCase {
  const char* name;
  const char* mode;
  bme280_qf_t qf;
};
class CollectionBme280Failures : public Collection, public ::testing::WithParamInterface<Bme280FailureCase> {};
TEST_P(CollectionBme280Failures, KeepTheValidValues) {
  collect(20.0, 1000.05);
  ASSERT_TRUE(devices.bme280().fail(GetParam().mode));
  collect(25.0, 1020.05);
  EXPECT_EQ(rte_wx_bme280_qf, GetParam().qf);
  EXPECT_NEAR(rte_wx_pressure_valid, 1000.05, 0.05);
  EXPECT_NEAR(rte_wx_temperature_ms_valid, 20.0, 0.011);
  EXPECT_EQ(rte_wx_temperature_dallas_valid, 24.0f) << "the DS18B20 is read all the same";
}
INSTANTIATE_TEST_SUITE_P(Cases, CollectionBme280Failures,
                         ::testing::Values(Bme280FailureCase{"NoAcknowledge", "nack", BME280_QF_NOT_AVAILABLE},
                                           Bme280FailureCase{"BusHeldLow", "bus-low", BME280_QF_NOT_AVAILABLE}),
                         case_name);

TEST_F(Collection, ATimedOutDht22IsMarkedAndReArmedByTheNextCollection) {
  ASSERT_TRUE(devices.dht22().fail("silent"));
  collect(20.0);
  wx_pool_dht22();
  EXPECT_EQ(dht22State, DHT22_STATE_TIMEOUT);
  wx_pool_dht22();
  EXPECT_EQ(rte_wx_dht_valid.qf, DHT22_QF_UNAVALIABLE);
  ASSERT_TRUE(devices.dht22().fail("ok"));
  collect(20.0);
  EXPECT_EQ(dht22State, DHT22_STATE_IDLE);
}

TEST_F(Collection, NoExchangeStartsWhileTheModemTransmits) {
  main_afsk.sending = true;
  wx_pool_dht22();
  EXPECT_EQ(dht22State, DHT22_STATE_IDLE) << "the DHT22 waits for a later pass";
  // The collection waits for the transmission to end.
  bool query_started_while_sending = false;
  vm::Subscription pin = vm::board().gpio('C').on_change([&](int p, bool, vm::cycles_t) {
    query_started_while_sending = query_started_while_sending || (p == 11 && main_afsk.sending);
  });
  struct EndOfTransmission : vm::Clocked {
    void on_due(vm::cycles_t) override { main_afsk.sending = false; }
  } end;
  end.schedule(vm::now() + vm::ms(300));
  const vm::cycles_t start = vm::now();
  collect(20.0);
  EXPECT_FALSE(query_started_while_sending);
  EXPECT_GE(vm::now() - start, vm::ms(300));
  EXPECT_EQ(rte_wx_temperature_dallas_valid, 20.0f);
}

// Power supervision.
class PowerSupervision : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_bench_bring_up();
    wx_pwr_init();
  }
  static bool on(board_function_t f) { return board_pin_active(board_pins[f]); }
};

TEST_F(PowerSupervision, PowersUpInOrderAndCyclesTheSecondSupplyWhenStale) {
  EXPECT_FALSE(on(BOARD_SENSOR_SUPPLY_1));
  const vm::cycles_t start = vm::now();
  wx_pwr_periodic_handle();
  EXPECT_GE(vm::now() - start, vm::ms(2080));  // the waits start at any phase of the tick
  EXPECT_LT(vm::now() - start, vm::ms(2130));
  EXPECT_TRUE(on(BOARD_SENSOR_SUPPLY_1));
  EXPECT_TRUE(on(BOARD_SENSOR_SUPPLY_2));
  EXPECT_EQ(wx_pwr_state, WX_PWR_ON);

  wx_last_good_temperature_time = master_time;
  wx_last_good_wind_time = master_time;
  const uint32_t fresh = master_time;
  vm::run_until(vm::now() + vm::ms(89990));
  ASSERT_EQ(master_time - fresh, 89990u);
  wx_pwr_periodic_handle();
  EXPECT_EQ(wx_pwr_state, WX_PWR_ON) << "89.99 s is not stale";
  vm::run_for(vm::ms(10));
  wx_pwr_periodic_handle();
  EXPECT_EQ(wx_pwr_state, WX_PWR_UNDER_RESET) << "90 s is";
  EXPECT_TRUE(on(BOARD_SENSOR_SUPPLY_1)) << "the first supply is never cycled";
  EXPECT_FALSE(on(BOARD_SENSOR_SUPPLY_2));
  EXPECT_EQ(wx_last_good_temperature_time, master_time);
  wx_pwr_periodic_handle();
  EXPECT_EQ(wx_pwr_state, WX_PWR_ON);
  EXPECT_TRUE(on(BOARD_SENSOR_SUPPLY_2));
}

}  // namespace
