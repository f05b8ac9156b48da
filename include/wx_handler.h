// Weather data handling: the sensor readings become the weather store's
// validated values, the sensor supplies are switched on at start-up and
// cycled when the sensors go stale, and the wind samples become the store's
// averages.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Measurement collection and sensor power supervision
// ---------------------------------------------------------------------------
constexpr int32_t WX_SENSORS_PERIOD_MS = 65500;       // one collection per period
constexpr float WX_MAX_TEMPERATURE_SLEW_RATE = 4.0f;  // degC between two accepted readings
constexpr float WX_PRESSURE_FLOOR = 10.0f;            // hPa; ring slots below it are empty

// What the store accepts besides the parts' own ranges (their drivers refuse
// what lies outside): a humidity of at least 1 % (0 is a compensation
// clamped from below, not air), and no DS18B20 power-on value, 85 degC,
// which the part holds until its first conversion.
constexpr int8_t WX_HUMIDITY_MIN = 1;
constexpr float WX_DALLAS_POWER_ON = 85.0f;
constexpr uint16_t WX_WIND_SPEED_MAX = 1000;  // 0.1 m/s: 100 m/s, beyond any anemometer on a mast
constexpr uint16_t WX_WIND_DIRECTION_MAX = 360;

// A value goes missing from the reports once WX_MISSED_LIMIT readings in a
// row, one a sensor period, brought nothing plausible: about 131 s after its
// last good reading. A single bad reading (a CRC error, a checksum) leaves
// the field in the next report; a sensor that has died is out of the next
// host report (every 2 minutes) and the next on-air one (every 7).
constexpr uint8_t WX_MISSED_LIMIT = 2;
// Readings in a row that brought nothing plausible, saturating at the limit.
extern uint8_t wx_missed_dallas;    // the DS18B20 temperature
extern uint8_t wx_missed_pressure;  // the BME280 pressure
extern uint8_t wx_missed_humidity;  // the BME280 humidity
extern uint8_t wx_missed_dht22;     // the DHT22 humidity
constexpr bool wx_present(uint8_t missed) { return missed < WX_MISSED_LIMIT; }

extern uint32_t wx_last_good_temperature_time;  // master_time of the last accepted DS18B20 reading
extern uint32_t wx_last_good_wind_time;         // master_time of the last good wind reading, vane or Modbus

// Reads the BME280 into the store, asks for a DS18B20 measurement and
// re-arms the DHT22; the two exchanges follow on later passes of the loop.
void wx_get_all_measurements();
// The BME280 part of a collection: its raw block read, compensated and each
// plausible value into the store.
void wx_collect_bme280();
// An accepted pressure into the ring, and the ring's mean of the slots at
// or above WX_PRESSURE_FLOOR into rte_wx_pressure_valid; with none there,
// the previous mean stands.
void wx_pressure_store(float hpa);

// The DS18B20 measurement: its conversion asked for, then its result read
// once the conversion has had its time.
enum wx_dallas_step_t : uint8_t {
  WX_DALLAS_IDLE = 0,
  WX_DALLAS_TO_START = 1,
  WX_DALLAS_CONVERTING = 2,
};
extern wx_dallas_step_t wx_dallas_step;

// The one-wire and DHT22 exchanges hold the modem's interrupts off for their
// bit timing (2.3 and 8.4 ms for the DS18B20, 5.3 ms for the DHT22): each
// starts only while the channel is quiet, and goes anyway once it has
// waited WX_EXCHANGE_WAIT_MAX_MS. That is the longest frame the receiver
// takes (512 bytes between flags with every fifth bit stuffed, 4.1 s) with a
// transmitter's preamble: an exchange waits out any single frame, and only
// a channel busy for longer (a carrier that never drops, frames back to
// back) meets a forced one.
constexpr uint32_t WX_EXCHANGE_WAIT_MAX_MS = 5000;
// Exchanges that found the channel busy, and those of them that went at the
// bound; both saturate at 65535.
extern uint16_t wx_exchanges_deferred;
extern uint16_t wx_exchanges_forced;

// Every pass of the loop: the next sensor exchange once it is due and
// allowed, then one step of the DHT22's result.
void wx_pool_sensors();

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
// the second supply off for one step when the sensors are stale. The wind
// is supervised only on a station with the analog anemometer, the one wind
// sensor on the switched supply.
void wx_pwr_periodic_handle();

// ---------------------------------------------------------------------------
// Wind averaging
// ---------------------------------------------------------------------------
constexpr float direction_constant = 0.017453292f;  // degrees to radians

// One wind sample every 10 s into the 18-slot rings: from the Modbus sensor
// while it delivers fresh plausible values, otherwise from the analog
// anemometer while its QF says it delivers, otherwise none (the slot marked
// WX_WIND_NONE). Publishes the mean, the gust and the vector-mean direction
// of the samples in the rings, or WX_WIND_NONE and WX_DIRECTION_NONE when
// there are none, and the wind QF.
void wx_pool_anemometer();
// Vector mean of the directions among the first `n` (1..18) that are not
// WX_WIND_NONE, rounded to whole degrees 0..359; WX_DIRECTION_NONE if none.
[[nodiscard]] int16_t wx_wind_direction_mean(const uint16_t* directions, uint8_t n);
