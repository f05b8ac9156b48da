// Weather data handling: the sensor readings become the weather store's
// validated values, the sensor supplies are switched on at start-up and
// cycled when the sensors go stale, and the wind samples become the store's
// averages.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Measurement collection and sensor power supervision
// ---------------------------------------------------------------------------
constexpr float WX_MAX_TEMPERATURE_SLEW_RATE = 4.0f;  // degC between two accepted readings
constexpr float WX_PRESSURE_FLOOR = 10.0f;            // hPa; ring slots below it are empty

// 1 until the first DS18B20 reading has been accepted: no jump can be
// measured against a value that was never read.
extern uint8_t wx_inhibit_slew_rate_check;
extern uint32_t wx_last_good_temperature_time;  // master_time of the last accepted DS18B20 reading
extern uint32_t wx_last_good_wind_time;         // master_time of the last second the vane counted

// Reads the BME280 and the DS18B20 into the store and re-arms the DHT22;
// blocks about one second, and first for a transmission in progress.
void wx_get_all_measurements();
// The BME280 part of a collection: its raw block read and compensated into
// the store, the valid values and the pressure ring only at full quality.
void wx_collect_bme280();
// An accepted pressure into the ring, and the ring's mean of the slots at
// or above WX_PRESSURE_FLOOR into rte_wx_pressure_valid; with none there,
// the previous mean stands.
void wx_pressure_store(float hpa);
// One step of the DHT22 exchange, on every pass of the loop.
void wx_pool_dht22();

enum wx_pwr_state_t : uint8_t {
  WX_PWR_OFF = 0,
  WX_PWR_ON = 1,
  WX_PWR_UNDER_RESET = 2,
  WX_PWR_DISABLED = 3,
};
extern wx_pwr_state_t wx_pwr_state;

constexpr uint32_t WX_WATCHDOG_PERIOD = 90000;  // ms without a good temperature or wind reading

// Both supplies off.
void wx_pwr_init();
// One supervision step, every 2 s: the power-up sequence from off (2.1 s),
// the second supply off for one step when the sensors are stale.
void wx_pwr_periodic_handle();

// ---------------------------------------------------------------------------
// Wind averaging
// ---------------------------------------------------------------------------
// Wind polls since start-up; how much of the rings is filled.
extern uint32_t wx_wind_pool_call_counter;
constexpr float direction_constant = 0.017453292f;  // degrees to radians

// One wind sample every 10 s, from the Modbus sensor when it delivers and
// otherwise from the analog anemometer, into the 18-slot rings; publishes
// the mean, the gust, the vector-mean direction and the wind QF.
void wx_pool_anemometer();
// Vector mean of the first `n` (1..18) directions, in whole degrees 0..359.
[[nodiscard]] int16_t wx_wind_direction_mean(const uint16_t* directions, uint8_t n);
