// The weather data store.
#include "rte_wx.h"

// Holds the readings, averages and quality flags that the sensor code writes and the reports read,
// together with the Modbus blocks and their queue. rte_wx_init must run before the first wind
// poll, because the wind rings start as zeros, which count as real samples.
float rte_wx_temperature_dallas = 0.0f;
float rte_wx_temperature_dallas_valid = 0.0f;
float rte_wx_temperature_dalls_slew_rate = 0.0f;
float rte_wx_temperature_average_dallas_valid = WX_NONE;
float rte_wx_temperature_min_dallas_valid = 0.0f;
float rte_wx_temperature_max_dallas_valid = 0.0f;
dallas_average_t rte_wx_dallas_average{};
dallas_qf_t rte_wx_current_dallas_qf = DALLAS_QF_UNKNOWN;
// Remembers a bad or limited reading until the next telemetry report, even if later readings are
// good.
dallas_qf_t rte_wx_error_dallas_qf = DALLAS_QF_UNKNOWN;

float rte_wx_temperature_ms = 0.0f;
float rte_wx_temperature_ms_valid = 0.0f;
float rte_wx_pressure = 0.0f;
float rte_wx_pressure_history[PRESSURE_AVERAGE_LN] = {};
uint8_t rte_wx_pressure_it = 0;
// Starts as not a number, which wx_pressure_store detects by comparing the value with itself.
float rte_wx_pressure_valid = WX_NONE;
int8_t rte_wx_humidity = 0;
int8_t rte_wx_humidity_valid = 0;
bme280_qf_t rte_wx_bme280_qf = BME280_QF_UKNOWN;

dht22Values rte_wx_dht{};
dht22Values rte_wx_dht_valid{};

volatile uint16_t rte_wx_windspeed_pulses = 0;
uint16_t rte_wx_windspeed[WIND_AVERAGE_LEN] = {};
uint8_t rte_wx_windspeed_it = 0;
uint16_t rte_wx_winddirection[WIND_AVERAGE_LEN] = {};
uint8_t rte_wx_winddirection_it = 0;
uint16_t rte_wx_winddirection_last = 0;
uint16_t rte_wx_average_windspeed = WX_WIND_NONE;
uint16_t rte_wx_max_windspeed = WX_WIND_NONE;
int16_t rte_wx_average_winddirection = WX_DIRECTION_NONE;
analog_wind_qf_t rte_wx_wind_qf = AN_WIND_QF_UNKNOWN;
uint8_t rte_wx_tx20_excessive_slew_rate = 0;

rtu_register_data_t rte_wx_modbus_rtu_f1{}, rte_wx_modbus_rtu_f2{}, rte_wx_modbus_rtu_f3{}, rte_wx_modbus_rtu_f4{};
rtu_pool_queue_t rte_wx_rtu_pool_queue{};
rtu_exception_t rte_wx_last_modbus_exception = RTU_EXCEPTION_OK;
uint32_t rte_wx_last_modbus_exception_timestamp = 0;
uint32_t rte_wx_last_modbus_rx_error_timestamp = 0;
uint8_t rte_wx_davis_loop_packet_avaliable = 0;
davis_loop_t rte_wx_davis_loop_content{};

void rte_wx_init() {
  for (uint8_t i = 0; i < WIND_AVERAGE_LEN; ++i) {
    // Marks the slot as empty so the averages skip it. Left at zero, three unused slots beside one
    // sample of 40 would give a mean of 10.
    rte_wx_windspeed[i] = WX_WIND_NONE;
    rte_wx_winddirection[i] = WX_WIND_NONE;
  }
  rte_wx_pressure_it = 0;
  for (float& p : rte_wx_pressure_history) {
    p = 0.0f;
  }
  rte_wx_last_modbus_exception_timestamp = 0;
  rte_wx_last_modbus_rx_error_timestamp = 0;
  rte_wx_last_modbus_exception = RTU_EXCEPTION_OK;
}
