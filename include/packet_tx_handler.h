// Schedule of the station's own reports: one run a minute from the main loop.
#pragma once

#include <cstdint>

#include "aprs/telemetry.h"
#include "drivers/_dht22.h"
#include "drivers/analog_anemometer.h"
#include "drivers/bme280.h"
#include "drivers/dallas.h"
// The build's configuration (first on the include path), not the reference
// file that sits beside this header.
#include <station_config.h>

// Runs counted since each report last went out; a report goes out on the
// run that brings its counter to the interval.
extern uint8_t packet_tx_beacon_counter;
extern uint8_t packet_tx_meteo_counter;
extern uint8_t packet_tx_meteo_kiss_counter;
extern uint8_t packet_tx_telemetry_counter;
extern uint8_t packet_tx_telemetry_descr_counter;

inline constexpr uint8_t packet_tx_beacon_interval = _BCN_INTERVAL;
inline constexpr uint8_t packet_tx_meteo_interval = _WX_INTERVAL;
inline constexpr uint8_t packet_tx_meteo_kiss_interval = 2;
inline constexpr uint8_t packet_tx_telemetry_interval = 10;
inline constexpr uint8_t packet_tx_telemetry_descr_interval = 150;
// The definitions go out on the fifth run, before the first value report.
inline constexpr uint8_t PACKET_TX_TELEMETRY_DESCR_START = 145;

// Quality of the DS18B20 since the last report: a latched fault shows once,
// then both factors start afresh.
[[nodiscard]] dallas_qf_t packet_tx_dallas_qf();
[[nodiscard]] humidity_qf_t packet_tx_humidity_qf(bme280_qf_t bme280_qf, dht22QF dht22_qf);
[[nodiscard]] wind_qf_t packet_tx_wind_qf(analog_wind_qf_t wind_qf);

// One scheduler run: returns when every report it started has left the
// modem (the host frame may still be going out on the serial port).
void packet_tx_handler();
