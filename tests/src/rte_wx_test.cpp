// Weather data store: the start values consumers rely on before the first
// measurement, and what rte_wx_init empties.
#include "rte_wx.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(RteWx, StartsWithNoMeasurementAndUnknownQualities) {
  // Full quality is 0 in these two families: they must not start there.
  EXPECT_EQ(rte_wx_bme280_qf, BME280_QF_UKNOWN);
  EXPECT_EQ(rte_wx_wind_qf, AN_WIND_QF_UNKNOWN);
  EXPECT_EQ(static_cast<int>(BME280_QF_UKNOWN), 5);
  EXPECT_EQ(static_cast<int>(AN_WIND_QF_UNKNOWN), 5);
  EXPECT_EQ(rte_wx_current_dallas_qf, DALLAS_QF_UNKNOWN);
  EXPECT_EQ(rte_wx_error_dallas_qf, DALLAS_QF_UNKNOWN);
  EXPECT_EQ(rte_wx_dht_valid.qf, DHT22_QF_UNKNOWN);
  // Nothing measured: every value the reports read is missing, not 0.
  EXPECT_TRUE(std::isnan(rte_wx_temperature_average_dallas_valid));
  EXPECT_TRUE(std::isnan(rte_wx_pressure_valid));
  EXPECT_EQ(rte_wx_humidity, 0);
  EXPECT_EQ(rte_wx_humidity_valid, 0);
  EXPECT_EQ(rte_wx_average_windspeed, WX_WIND_NONE);
  EXPECT_EQ(rte_wx_max_windspeed, WX_WIND_NONE);
  EXPECT_EQ(rte_wx_average_winddirection, WX_DIRECTION_NONE);
}

TEST(RteWx, InitEmptiesTheRingsAndTheModbusErrorTimesOnly) {
  for (uint8_t i = 0; i < WIND_AVERAGE_LEN; ++i) {
    rte_wx_windspeed[i] = static_cast<uint16_t>(i + 1);
    rte_wx_winddirection[i] = static_cast<uint16_t>(i + 100);
  }
  for (float& p : rte_wx_pressure_history) {
    p = 1000.0f;
  }
  rte_wx_pressure_it = 3;
  rte_wx_last_modbus_exception_timestamp = 7;
  rte_wx_last_modbus_rx_error_timestamp = 8;
  rte_wx_bme280_qf = BME280_QF_FULL;
  rte_wx_average_windspeed = 12;

  rte_wx_init();

  for (uint8_t i = 0; i < WIND_AVERAGE_LEN; ++i) {
    EXPECT_EQ(rte_wx_windspeed[i], WX_WIND_NONE) << int{i};
    EXPECT_EQ(rte_wx_winddirection[i], WX_WIND_NONE) << int{i};
  }
  for (float p : rte_wx_pressure_history) {
    EXPECT_EQ(p, 0.0f);
  }
  EXPECT_EQ(rte_wx_pressure_it, 0);
  EXPECT_EQ(rte_wx_last_modbus_exception_timestamp, 0u);
  EXPECT_EQ(rte_wx_last_modbus_rx_error_timestamp, 0u);
  EXPECT_EQ(rte_wx_bme280_qf, BME280_QF_FULL);
  EXPECT_EQ(rte_wx_average_windspeed, 12);
}

}  // namespace
