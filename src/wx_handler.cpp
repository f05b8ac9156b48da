// Measurement collection and sensor power supervision.
#include "wx_handler.h"

#include "board_pins.h"
#include "delay.h"
#include "drivers/_dht22.h"
#include "drivers/bme280.h"
#include "drivers/dallas.h"
#include "main.h"
#include "rte_wx.h"
#include "station_config.h"
#include "wait_hook.h"

uint8_t wx_inhibit_slew_rate_check = 1;
uint32_t wx_last_good_temperature_time = 0;
uint32_t wx_last_good_wind_time = 0;
wx_pwr_state_t wx_pwr_state = WX_PWR_OFF;

static_assert(WX_WATCHDOG_PERIOD == SYSTICK_TICKS_PER_SECONDS * SYSTICK_TICKS_PERIOD * 90);

namespace {

constexpr const board_pin_t& SUPPLY_1 = board_pin(BOARD_SENSOR_SUPPLY_1);
constexpr const board_pin_t& SUPPLY_2 = board_pin(BOARD_SENSOR_SUPPLY_2);
constexpr uint16_t WX_PWR_SETTLE_MS = 2000;
constexpr uint16_t WX_PWR_SECOND_SUPPLY_MS = 100;

// The DS18B20 and DHT22 exchanges stop the tone interrupt: started during a
// transmission they would hold PTT on a frozen tone and break the frame.
void wait_for_transmission_end() {
  while (main_afsk.sending) {
    platform_wait();
  }
}

void collect_bme280() {
  if (bme280_read_raw_data(bme280_data_buffer) != BME280_OK) {
    rte_wx_bme280_qf = BME280_QF_NOT_AVAILABLE;
    return;
  }
  rte_wx_bme280_qf = BME280_QF_FULL;
  const uint8_t* b = bme280_data_buffer;
  const uint32_t temperature = (uint32_t{b[3]} << 12) | (uint32_t{b[4]} << 4) | (b[5] >> 4);
  const uint32_t pressure = (uint32_t{b[0]} << 12) | (uint32_t{b[1]} << 4) | (b[2] >> 4);
  const uint16_t humidity = static_cast<uint16_t>((b[6] << 8) | b[7]);
  // The temperature first: it leaves the fine temperature the other two use.
  bme280_get_temperature(&rte_wx_temperature_ms, temperature, &rte_wx_bme280_qf);
  bme280_get_pressure(&rte_wx_pressure, pressure, &rte_wx_bme280_qf);
  bme280_get_humidity(&rte_wx_humidity, humidity, &rte_wx_bme280_qf);
  if (rte_wx_bme280_qf != BME280_QF_FULL) {
    return;
  }
  rte_wx_temperature_ms_valid = rte_wx_temperature_ms;
  rte_wx_humidity_valid = rte_wx_humidity;
  wx_pressure_store(rte_wx_pressure);
}

void collect_dallas() {
  wait_for_transmission_end();
  float t = dallas_query(&rte_wx_current_dallas_qf);
  rte_wx_temperature_dallas = t;
  if (t == DALLAS_INIT_VALUE) {
    rte_wx_error_dallas_qf = DALLAS_QF_NOT_AVALIABLE;
    return;
  }
  if (wx_inhibit_slew_rate_check == 0) {
    const float slew = t - rte_wx_temperature_dallas_valid;
    rte_wx_temperature_dalls_slew_rate = slew;
    // A jump moves the stored value by the most a period may change.
    if (slew > WX_MAX_TEMPERATURE_SLEW_RATE) {
      rte_wx_error_dallas_qf = DALLAS_QF_DEGRADATED;
      t = rte_wx_temperature_dallas_valid + WX_MAX_TEMPERATURE_SLEW_RATE;
    } else if (slew < -WX_MAX_TEMPERATURE_SLEW_RATE) {
      rte_wx_error_dallas_qf = DALLAS_QF_DEGRADATED;
      t = rte_wx_temperature_dallas_valid - WX_MAX_TEMPERATURE_SLEW_RATE;
    }
  }
  rte_wx_temperature_dallas = t;
  rte_wx_temperature_dallas_valid = t;
  dallas_average(t, &rte_wx_dallas_average);
  rte_wx_temperature_average_dallas_valid = dallas_get_average(&rte_wx_dallas_average);
  rte_wx_temperature_min_dallas_valid = dallas_get_min(&rte_wx_dallas_average);
  rte_wx_temperature_max_dallas_valid = dallas_get_max(&rte_wx_dallas_average);
  wx_last_good_temperature_time = master_time;
  wx_inhibit_slew_rate_check = 0;
}

}  // namespace

void wx_pressure_store(float hpa) {
  rte_wx_pressure_history[rte_wx_pressure_it] = hpa;
  rte_wx_pressure_it = static_cast<uint8_t>((rte_wx_pressure_it + 1) % PRESSURE_AVERAGE_LN);
  float sum = 0.0f;
  uint8_t n = 0;
  for (const float p : rte_wx_pressure_history) {
    if (p >= WX_PRESSURE_FLOOR) {
      sum += p;
      ++n;
    }
  }
  // No plausible slot at all: the previous mean stands.
  if (n != 0) {
    rte_wx_pressure_valid = sum / static_cast<float>(n);
  }
}

void wx_get_all_measurements() {
  wait_for_transmission_end();
  collect_bme280();
  collect_dallas();
  if (dht22State == DHT22_STATE_TIMEOUT || dht22State == DHT22_STATE_DONE) {
    dht22State = DHT22_STATE_IDLE;
  }
}

void wx_pool_dht22() {
  dht22_timeout_keeper();
  switch (dht22State) {
    case DHT22_STATE_IDLE:
      // Not during a transmission; a later pass starts it.
      if (!main_afsk.sending) {
        dht22_comm(&rte_wx_dht);
      }
      break;
    case DHT22_STATE_DATA_RDY:
      dht22_decode(&rte_wx_dht);
      break;
    case DHT22_STATE_DATA_DECD:
      rte_wx_dht_valid = rte_wx_dht;
      rte_wx_humidity = static_cast<int8_t>(rte_wx_dht.humidity);
      dht22State = DHT22_STATE_DONE;
      break;
    case DHT22_STATE_TIMEOUT:
      rte_wx_dht_valid.qf = DHT22_QF_UNAVALIABLE;
      break;
    default:
      break;
  }
}

void wx_pwr_init() {
  board_pin_configure(SUPPLY_1);
  board_pin_configure(SUPPLY_2);
  wx_pwr_state = WX_PWR_OFF;
  board_pin_write(SUPPLY_1, false);
  board_pin_write(SUPPLY_2, false);
}

void wx_pwr_periodic_handle() {
  const uint32_t now = master_time;
  const bool stale =
      now - wx_last_good_temperature_time >= WX_WATCHDOG_PERIOD || now - wx_last_good_wind_time >= WX_WATCHDOG_PERIOD;
  if (stale && wx_pwr_state == WX_PWR_ON) {
    wx_pwr_state = WX_PWR_UNDER_RESET;
    board_pin_write(SUPPLY_2, false);
    wx_last_good_temperature_time = now;
    wx_last_good_wind_time = now;
    return;
  }
  switch (wx_pwr_state) {
    case WX_PWR_OFF:
      delay_fixed(WX_PWR_SETTLE_MS);
      board_pin_write(SUPPLY_1, true);
      delay_fixed(WX_PWR_SECOND_SUPPLY_MS);
      board_pin_write(SUPPLY_2, true);
      wx_pwr_state = WX_PWR_ON;
      break;
    case WX_PWR_UNDER_RESET:
      board_pin_write(SUPPLY_2, true);
      wx_pwr_state = WX_PWR_ON;
      break;
    default:
      break;
  }
}
