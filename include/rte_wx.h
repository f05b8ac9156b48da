// The weather data store: every current measurement, its validated copy, its
// history and its quality factor. Producers write and consumers read these
// variables directly. Temperatures in degC, pressure in hPa, humidity in %,
// wind speed in 0.1 m/s, wind direction in degrees from north, clockwise;
// times are master_time values in ms. Everything starts at zero unless noted.
//
// The values the reports read hold a plausible reading or the report's mark
// of a missing one (WX_NONE, WX_WIND_NONE, WX_DIRECTION_NONE, a humidity of
// 0): they start missing and go missing again when their sensor stops
// delivering (wx_handler.h says when).
#pragma once

#include <cstdint>

#include "aprs/wx_report.h"

#include "drivers/_dht22.h"
#include "drivers/analog_anemometer.h"
#include "drivers/bme280.h"
#include "drivers/dallas.h"
#include "davis_vantage/davis_parsers.h"
#include "modbus_rtu/rtu_serial_io.h"

constexpr uint8_t PRESSURE_AVERAGE_LN = 4;
constexpr uint8_t WIND_AVERAGE_LEN = 18;

// DS18B20
extern float rte_wx_temperature_dallas;                // latest reading as stored, -128.0 after a failed query
extern float rte_wx_temperature_dallas_valid;          // last accepted reading
extern float rte_wx_temperature_dalls_slew_rate;       // degC per collection period
extern float rte_wx_temperature_average_dallas_valid;  // mean of the accepted readings; starts WX_NONE
extern float rte_wx_temperature_min_dallas_valid;
extern float rte_wx_temperature_max_dallas_valid;
extern dallas_average_t rte_wx_dallas_average;
extern dallas_qf_t rte_wx_current_dallas_qf;  // of the latest query
extern dallas_qf_t rte_wx_error_dallas_qf;    // latched fault, cleared by the telemetry report

// BME280
extern float rte_wx_temperature_ms;        // resolution 0.01 degC
extern float rte_wx_temperature_ms_valid;
extern float rte_wx_pressure;              // resolution 0.01 hPa
extern float rte_wx_pressure_history[PRESSURE_AVERAGE_LN];  // 0.0: slot never filled
extern uint8_t rte_wx_pressure_it;
extern float rte_wx_pressure_valid;        // mean of the filled slots; starts WX_NONE
extern int8_t rte_wx_humidity;             // latest of either humidity sensor, 1..100; 0: none
extern int8_t rte_wx_humidity_valid;       // BME280, last plausible read; 0: none
extern bme280_qf_t rte_wx_bme280_qf;       // starts at BME280_QF_UKNOWN

// DHT22
extern dht22Values rte_wx_dht;
extern dht22Values rte_wx_dht_valid;

// Wind; a ring slot without a sample holds WX_WIND_NONE.
constexpr int16_t WX_DIRECTION_NONE = static_cast<int16_t>(WX_WIND_NONE);  // -1: the report's mark once unsigned
extern volatile uint16_t rte_wx_windspeed_pulses;  // ms between pulses, written by the capture interrupt
extern uint16_t rte_wx_windspeed[WIND_AVERAGE_LEN];
extern uint8_t rte_wx_windspeed_it;
extern uint16_t rte_wx_winddirection[WIND_AVERAGE_LEN];
extern uint8_t rte_wx_winddirection_it;
extern uint16_t rte_wx_winddirection_last;
extern uint16_t rte_wx_average_windspeed;      // WX_WIND_NONE: no sample in the ring
extern uint16_t rte_wx_max_windspeed;          // the gust, never below the mean
extern int16_t rte_wx_average_winddirection;   // 0..359, WX_DIRECTION_NONE
extern analog_wind_qf_t rte_wx_wind_qf;        // starts at AN_WIND_QF_UNKNOWN
extern uint8_t rte_wx_tx20_excessive_slew_rate;

// Remote sources
extern rtu_register_data_t rte_wx_modbus_rtu_f1, rte_wx_modbus_rtu_f2, rte_wx_modbus_rtu_f3, rte_wx_modbus_rtu_f4;
extern rtu_pool_queue_t rte_wx_rtu_pool_queue;
extern rtu_exception_t rte_wx_last_modbus_exception;
extern uint32_t rte_wx_last_modbus_exception_timestamp;
extern uint32_t rte_wx_last_modbus_rx_error_timestamp;
extern uint8_t rte_wx_davis_loop_packet_avaliable;
extern davis_loop_t rte_wx_davis_loop_content;

// Empties the rings (the wind's of every sample) and the Modbus error
// record; before any sensor starts.
void rte_wx_init();
