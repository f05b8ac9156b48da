// Weather data handling: measurement collection, sensor power supervision
// and the wind averages.
#include "wx_handler.h"

#include <array>
#include <cmath>

#include "board_pins.h"
#include "delay.h"
#include "drivers/_dht22.h"
#include "drivers/analog_anemometer.h"
#include "drivers/bme280.h"
#include "drivers/dallas.h"
#include "main.h"
#include "modbus_rtu/rtu_serial_io.h"
#include "rte_wx.h"
#include "station_config.h"
#include "wait_hook.h"

// ---------------------------------------------------------------------------
// Measurement collection and sensor power supervision
// ---------------------------------------------------------------------------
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
    main_busy_wait();
  }
}

}  // namespace

void wx_collect_bme280() {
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
  // A reading out of range lowers the quality factor, checked below.
  (void)bme280_get_temperature(&rte_wx_temperature_ms, temperature, &rte_wx_bme280_qf);
  (void)bme280_get_pressure(&rte_wx_pressure, pressure, &rte_wx_bme280_qf);
  (void)bme280_get_humidity(&rte_wx_humidity, humidity, &rte_wx_bme280_qf);
  if (rte_wx_bme280_qf != BME280_QF_FULL) {
    return;
  }
  rte_wx_temperature_ms_valid = rte_wx_temperature_ms;
  rte_wx_humidity_valid = rte_wx_humidity;
  wx_pressure_store(rte_wx_pressure);
}

namespace {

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
  wx_collect_bme280();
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

// ---------------------------------------------------------------------------
// Wind averaging
// ---------------------------------------------------------------------------
uint32_t wx_wind_pool_call_counter = 0;

namespace {
constexpr double WX_DIRECTION_COMPONENT_SCALE = 100.0;
constexpr double WX_DEGREES_PER_RADIAN = 57.29577951308232;
constexpr int16_t WX_FULL_CIRCLE = 360;

struct wx_wind_component_t {
  int8_t x, y;
};

// cosf and sinf of each whole degree (d x direction_constant in single
// precision), times 100, truncated: computed at compile time, so a poll does
// no trigonometry (the library's argument reduction alone needs more stack
// than the loop has to spare).
constexpr int8_t wx_component(double unit) {
  return static_cast<int8_t>(static_cast<double>(static_cast<float>(unit)) * WX_DIRECTION_COMPONENT_SCALE);
}
// The Taylor series of cos (phase 0) or sin (phase 1) about zero, to double
// precision on [-pi, pi]: the library's functions are not constant
// expressions for every compiler.
constexpr double wx_series(double x, int phase) {
  constexpr double pi = 3.14159265358979323846;
  if (x > pi) {
    x -= 2 * pi;
  }
  double term = phase == 0 ? 1.0 : x;
  double sum = term;
  for (int k = phase + 1; k < 60; k += 2) {
    term *= -x * x / (k * (k + 1));
    sum += term;
  }
  return sum;
}
constexpr std::array<wx_wind_component_t, WX_FULL_CIRCLE> wx_wind_components = [] {
  std::array<wx_wind_component_t, WX_FULL_CIRCLE> t{};
  for (int d = 0; d < WX_FULL_CIRCLE; ++d) {
    const double radians = static_cast<float>(d) * direction_constant;
    t[d] = {wx_component(wx_series(radians, 0)), wx_component(wx_series(radians, 1))};
  }
  return t;
}();
static_assert(wx_wind_components[0].x == 100 && wx_wind_components[0].y == 0);
static_assert(wx_wind_components[350].x == 98 && wx_wind_components[350].y == -17);
static_assert(wx_wind_components[270].x == 0 && wx_wind_components[270].y == -100);

bool wx_modbus_delivers(int32_t result) { return result == MODBUS_RET_OK || result == MODBUS_RET_DEGRADED; }
}  // namespace

int16_t wx_wind_direction_mean(const uint16_t* directions, uint8_t n) {
  // Components scaled by 100 and truncated, so the sums are integer additions.
  int32_t x_sum = 0;
  int32_t y_sum = 0;
  for (uint8_t i = 0; i < n; ++i) {
    // A direction from a Modbus register may be 360 or more: the same bearing.
    const wx_wind_component_t& c = wx_wind_components[directions[i] % WX_FULL_CIRCLE];
    x_sum += c.x;
    y_sum += c.y;
  }
  const int32_t x_mean = x_sum / n;
  const int32_t y_mean = y_sum / n;
  const float angle = atan2f(static_cast<float>(y_mean), static_cast<float>(x_mean));
  auto degrees = static_cast<int16_t>(static_cast<double>(angle) * WX_DEGREES_PER_RADIAN);
  if (degrees < 0) {
    degrees = static_cast<int16_t>(degrees + WX_FULL_CIRCLE);
  }
  return degrees;
}

void wx_pool_anemometer() {
  ++wx_wind_pool_call_counter;

  uint16_t speed = static_cast<uint16_t>(analog_anemometer_get_ms_from_pulse(rte_wx_windspeed_pulses));
  int32_t result = rtu_get_wind_speed(&speed);
  if (wx_modbus_delivers(result)) {
    result = rtu_get_wind_direction(&rte_wx_winddirection_last);
  }
  if (!wx_modbus_delivers(result)) {
    speed = static_cast<uint16_t>(analog_anemometer_get_ms_from_pulse(rte_wx_windspeed_pulses));
  }

  const uint8_t n = wx_wind_pool_call_counter < WIND_AVERAGE_LEN ? static_cast<uint8_t>(wx_wind_pool_call_counter)
                                                                 : WIND_AVERAGE_LEN;

  rte_wx_windspeed[rte_wx_windspeed_it] = speed;
  if (++rte_wx_windspeed_it >= WIND_AVERAGE_LEN) {
    rte_wx_windspeed_it = 0;
  }
  uint32_t sum = 0;
  uint16_t max = 0;
  for (uint8_t i = 0; i < n; ++i) {
    sum += rte_wx_windspeed[i];
    max = rte_wx_windspeed[i] > max ? rte_wx_windspeed[i] : max;
  }
  rte_wx_average_windspeed = static_cast<uint16_t>(sum / n);
  rte_wx_max_windspeed = max;

  if (rte_wx_winddirection_it >= WIND_AVERAGE_LEN) {
    rte_wx_winddirection_it = 0;
  }
  rte_wx_winddirection[rte_wx_winddirection_it++] = rte_wx_winddirection_last;
  rte_wx_average_winddirection = wx_wind_direction_mean(rte_wx_winddirection, n);

  if (result == MODBUS_RET_OK) {
    rte_wx_wind_qf = AN_WIND_QF_FULL;
  } else if (result == MODBUS_RET_DEGRADED) {
    rte_wx_wind_qf = AN_WIND_QF_DEGRADED;
  } else {
    rte_wx_wind_qf = analog_anemometer_get_qf();
  }
}
