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

// ---------------------------------------------------------------------------
// Measurement collection and sensor power supervision
// ---------------------------------------------------------------------------
uint8_t wx_missed_dallas = WX_MISSED_LIMIT;
uint8_t wx_missed_pressure = WX_MISSED_LIMIT;
uint8_t wx_missed_humidity = WX_MISSED_LIMIT;
uint8_t wx_missed_dht22 = WX_MISSED_LIMIT;
uint32_t wx_last_good_temperature_time = 0;
uint32_t wx_last_good_wind_time = 0;
wx_dallas_step_t wx_dallas_step = WX_DALLAS_IDLE;
uint16_t wx_exchanges_deferred = 0;
uint16_t wx_exchanges_forced = 0;
wx_pwr_state_t wx_pwr_state = WX_PWR_OFF;

static_assert(WX_WATCHDOG_PERIOD == SYSTICK_TICKS_PER_SECONDS * SYSTICK_TICKS_PERIOD * 90);
// The Modbus engine reads its blocks once a sensor period: its values go
// stale as the others go missing, after two periods without a good read
// (and the seconds a polling cycle takes).
static_assert(RTU_MAXIMUM_VALUE_AGE >= WX_MISSED_LIMIT * WX_SENSORS_PERIOD_MS &&
              RTU_MAXIMUM_VALUE_AGE < (WX_MISSED_LIMIT + 1) * WX_SENSORS_PERIOD_MS);

namespace {

constexpr const board_pin_t& SUPPLY_1 = board_pin(BOARD_SENSOR_SUPPLY_1);
constexpr const board_pin_t& SUPPLY_2 = board_pin(BOARD_SENSOR_SUPPLY_2);
constexpr uint16_t WX_PWR_SETTLE_MS = 2000;
constexpr uint16_t WX_PWR_SECOND_SUPPLY_MS = 100;

uint32_t wx_dallas_conversion_start = 0;
uint8_t wx_exchange_waiting = 0;  // the due exchange has found the channel busy since wx_exchange_wait_start
uint32_t wx_exchange_wait_start = 0;

void count_up(uint16_t& counter) {
  if (counter != UINT16_MAX) {
    ++counter;
  }
}

// One more reading that brought nothing plausible; true when the value has
// just gone missing.
bool wx_missed(uint8_t& missed) {
  if (missed >= WX_MISSED_LIMIT) {
    return false;
  }
  return ++missed == WX_MISSED_LIMIT;
}

// The button's humidity is the latest of either sensor: missing once both are.
void wx_humidity_check() {
  if (!wx_present(wx_missed_humidity) && !wx_present(wx_missed_dht22)) {
    rte_wx_humidity = 0;
  }
}

void wx_bme280_missed(bool pressure, bool humidity) {
  if (pressure && wx_missed(wx_missed_pressure)) {
    rte_wx_pressure_valid = WX_NONE;
  }
  if (humidity && wx_missed(wx_missed_humidity)) {
    rte_wx_humidity_valid = 0;
  }
  wx_humidity_check();
}

}  // namespace

void wx_collect_bme280() {
  if (bme280_read_raw_data(bme280_data_buffer) != BME280_OK) {
    rte_wx_bme280_qf = BME280_QF_NOT_AVAILABLE;
    wx_bme280_missed(true, true);
    return;
  }
  rte_wx_bme280_qf = BME280_QF_FULL;
  const uint8_t* b = bme280_data_buffer;
  const uint32_t temperature = (uint32_t{b[3]} << 12) | (uint32_t{b[4]} << 4) | (b[5] >> 4);
  const uint32_t pressure = (uint32_t{b[0]} << 12) | (uint32_t{b[1]} << 4) | (b[2] >> 4);
  const uint16_t humidity = static_cast<uint16_t>((b[6] << 8) | b[7]);
  // The temperature first: it leaves the fine temperature the other two
  // use, so without a plausible one they are no readings either.
  if (bme280_get_temperature(&rte_wx_temperature_ms, temperature, &rte_wx_bme280_qf) != BME280_OK) {
    wx_bme280_missed(true, true);
    return;
  }
  rte_wx_temperature_ms_valid = rte_wx_temperature_ms;
  // Each plausible value counts, a degraded one too (a saturated humidity
  // in fog beside a good pressure): the QF tells the telemetry.
  const bool pressure_ok = bme280_get_pressure(&rte_wx_pressure, pressure, &rte_wx_bme280_qf) == BME280_OK;
  int8_t percent = 0;
  (void)bme280_get_humidity(&percent, humidity, &rte_wx_bme280_qf);  // a saturated value lowers the QF
  const bool humidity_ok = percent >= WX_HUMIDITY_MIN;
  if (pressure_ok) {
    wx_missed_pressure = 0;
    wx_pressure_store(rte_wx_pressure);
  }
  if (humidity_ok) {
    wx_missed_humidity = 0;
    rte_wx_humidity = percent;
    rte_wx_humidity_valid = percent;
  }
  wx_bme280_missed(!pressure_ok, !humidity_ok);
}

void wx_pressure_store(float hpa) {
  // The first pressure after it went missing (the mean not a number) starts
  // the ring afresh.
  if (rte_wx_pressure_valid != rte_wx_pressure_valid) {
    for (float& p : rte_wx_pressure_history) {
      p = 0.0f;
    }
  }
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

namespace {

// A DS18B20 reading into the store, or refused: a failed query, a value the
// part cannot measure and the power-on value (unless the accepted value is
// near it, as a sensor that really is that hot) count as no reading.
void wx_dallas_store(float t) {
  const bool present = wx_present(wx_missed_dallas);
  const bool power_on = t == WX_DALLAS_POWER_ON &&
                        !(present && std::fabs(WX_DALLAS_POWER_ON - rte_wx_temperature_dallas_valid) <=
                                         WX_MAX_TEMPERATURE_SLEW_RATE);
  if (t == DALLAS_INIT_VALUE || rte_wx_current_dallas_qf == DALLAS_QF_NOT_AVALIABLE || power_on) {
    rte_wx_temperature_dallas = DALLAS_INIT_VALUE;
    rte_wx_current_dallas_qf = DALLAS_QF_NOT_AVALIABLE;
    rte_wx_error_dallas_qf = DALLAS_QF_NOT_AVALIABLE;
    if (wx_missed(wx_missed_dallas)) {
      rte_wx_temperature_average_dallas_valid = WX_NONE;
    }
    return;
  }
  if (present) {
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
  } else {
    // The first reading, or the first after the value went missing: no jump
    // can be measured against it, and the old readings leave the mean.
    for (float& v : rte_wx_dallas_average.values) {
      v = DALLAS_INIT_VALUE;
    }
  }
  wx_missed_dallas = 0;
  rte_wx_temperature_dallas = t;
  rte_wx_temperature_dallas_valid = t;
  dallas_average(t, &rte_wx_dallas_average);
  rte_wx_temperature_average_dallas_valid = dallas_get_average(&rte_wx_dallas_average);
  rte_wx_temperature_min_dallas_valid = dallas_get_min(&rte_wx_dallas_average);
  rte_wx_temperature_max_dallas_valid = dallas_get_max(&rte_wx_dallas_average);
  wx_last_good_temperature_time = master_time;
}

// True when the due exchange may start now: the channel is quiet, or the
// exchange has waited its bound.
bool wx_exchange_may_start() {
  if (main_channel_quiet()) {
    wx_exchange_waiting = 0;
    return true;
  }
  if (wx_exchange_waiting == 0) {
    wx_exchange_waiting = 1;
    wx_exchange_wait_start = master_time;
    count_up(wx_exchanges_deferred);
    return false;
  }
  if (master_time - wx_exchange_wait_start < WX_EXCHANGE_WAIT_MAX_MS) {
    return false;
  }
  wx_exchange_waiting = 0;
  count_up(wx_exchanges_forced);
  return true;
}

// Not while its supply is off for the supervisor's power cycle: the part
// would answer nothing, or its power-on value.
bool wx_dallas_due() {
  if (wx_pwr_state == WX_PWR_UNDER_RESET) {
    return false;
  }
  return wx_dallas_step == WX_DALLAS_TO_START ||
         (wx_dallas_step == WX_DALLAS_CONVERTING && master_time - wx_dallas_conversion_start >= DALLAS_CONVERSION_MS);
}

void wx_dallas_exchange() {
  if (wx_dallas_step == WX_DALLAS_TO_START) {
    dallas_start_conversion();
    wx_dallas_conversion_start = master_time;
    wx_dallas_step = WX_DALLAS_CONVERTING;
    return;
  }
  wx_dallas_step = WX_DALLAS_IDLE;
  wx_dallas_store(dallas_read_temperature(&rte_wx_current_dallas_qf));
}

// The DHT22's decoded record: published whatever its checksum said (the
// telemetry reads its QF), its humidity only when good and plausible.
void wx_dht22_publish() {
  rte_wx_dht_valid = rte_wx_dht;
  if (rte_wx_dht.qf == DHT22_QF_FULL && rte_wx_dht.humidity >= WX_HUMIDITY_MIN) {
    wx_missed_dht22 = 0;
    rte_wx_humidity = static_cast<int8_t>(rte_wx_dht.humidity);
  } else {
    wx_missed(wx_missed_dht22);
    wx_humidity_check();
  }
}

}  // namespace

void wx_get_all_measurements() {
  wx_collect_bme280();
  // A measurement still on its way (its read-out held up) goes on.
  if (wx_dallas_step == WX_DALLAS_IDLE) {
    wx_dallas_step = WX_DALLAS_TO_START;
  }
  if (dht22State == DHT22_STATE_TIMEOUT) {
    wx_missed(wx_missed_dht22);
    wx_humidity_check();
  }
  if (dht22State == DHT22_STATE_TIMEOUT || dht22State == DHT22_STATE_DONE) {
    dht22State = DHT22_STATE_IDLE;
  }
}

void wx_pool_sensors() {
  dht22_timeout_keeper();
  const uint8_t state = dht22State;
  // The two parts share the 5 us tick: nothing starts while the DHT22's
  // bits are coming in. At most one exchange a pass, the DS18B20's first.
  const bool dht22_open = state == DHT22_STATE_COMMS || state == DHT22_STATE_COMMS_IRQ;
  const bool dallas_due = wx_dallas_due();
  if (!dht22_open && (dallas_due || state == DHT22_STATE_IDLE) && wx_exchange_may_start()) {
    if (dallas_due) {
      wx_dallas_exchange();
    } else {
      dht22_comm(&rte_wx_dht);
    }
    return;
  }
  switch (state) {
    case DHT22_STATE_DATA_RDY:
      dht22_decode(&rte_wx_dht);
      break;
    case DHT22_STATE_DATA_DECD:
      wx_dht22_publish();
      dht22State = DHT22_STATE_DONE;
      break;
    case DHT22_STATE_TIMEOUT:
      rte_wx_dht_valid.qf = DHT22_QF_UNAVALIABLE;
      break;
    default:
      break;
  }
}

// Leaves both supply outputs written false and the state at off; the next wx_pwr_periodic_handle
// call performs the power-up.
void wx_pwr_init() {
  board_pin_configure(SUPPLY_1);
  board_pin_configure(SUPPLY_2);
  wx_pwr_state = WX_PWR_OFF;
  board_pin_write(SUPPLY_1, false);
  board_pin_write(SUPPLY_2, false);
}

void wx_pwr_periodic_handle() {
  const uint32_t now = master_time;
  // A Modbus wind sensor is not on the switched supply: without the analog
  // anemometer no wind reading can be restored by a power cycle.
  const bool stale = now - wx_last_good_temperature_time >= WX_WATCHDOG_PERIOD ||
                     (main_analog_anemometer_enabled == 1 && now - wx_last_good_wind_time >= WX_WATCHDOG_PERIOD);
  // Not in the middle of a DS18B20 measurement, whose part would lose its
  // conversion: the next step, once it has been read.
  if (stale && wx_pwr_state == WX_PWR_ON && wx_dallas_step != WX_DALLAS_CONVERTING) {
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
namespace {
constexpr int32_t WX_DIRECTION_COMPONENT_SCALE = 10000;
constexpr double WX_DEGREES_PER_RADIAN = 57.29577951308232;
constexpr int16_t WX_FULL_CIRCLE = 360;
constexpr int16_t WX_QUARTER_CIRCLE = 90;

// The sine of each whole degree of a quarter circle, times 10000, rounded:
// computed at compile time, so a poll does no trigonometry (the library's
// argument reduction alone needs more stack than the loop has to spare).
// Components this fine put every steady bearing back on itself.
constexpr double wx_sine(double x) {
  double term = x;
  double sum = x;
  for (int k = 2; k < 40; k += 2) {
    term *= -x * x / (k * (k + 1));
    sum += term;
  }
  return sum;
}
constexpr std::array<int16_t, WX_QUARTER_CIRCLE + 1> wx_quarter_sine = [] {
  std::array<int16_t, WX_QUARTER_CIRCLE + 1> t{};
  constexpr double pi = 3.14159265358979323846;
  for (int d = 0; d <= WX_QUARTER_CIRCLE; ++d) {
    t[d] = static_cast<int16_t>(wx_sine(d * pi / 180.0) * WX_DIRECTION_COMPONENT_SCALE + 0.5);
  }
  return t;
}();
static_assert(wx_quarter_sine[0] == 0 && wx_quarter_sine[30] == 5000 && wx_quarter_sine[90] == 10000);

// sin(d) for a whole degree 0..359 from the quarter table.
int32_t wx_sin(int16_t d) {
  if (d <= WX_QUARTER_CIRCLE) {
    return wx_quarter_sine[d];
  }
  if (d <= 2 * WX_QUARTER_CIRCLE) {
    return wx_quarter_sine[2 * WX_QUARTER_CIRCLE - d];
  }
  if (d <= 3 * WX_QUARTER_CIRCLE) {
    return -wx_quarter_sine[d - 2 * WX_QUARTER_CIRCLE];
  }
  return -wx_quarter_sine[WX_FULL_CIRCLE - d];
}
int32_t wx_cos(int16_t d) { return wx_sin(static_cast<int16_t>((d + WX_QUARTER_CIRCLE) % WX_FULL_CIRCLE)); }

struct wx_wind_sample_t {
  uint16_t speed, direction;  // WX_WIND_NONE: no sample
};

bool wx_wind_plausible(uint16_t speed, uint16_t direction) {
  return speed <= WX_WIND_SPEED_MAX && direction <= WX_WIND_DIRECTION_MAX;
}

// The Modbus sensor's sample while its values are fresh and plausible; a
// good reading for the supervision.
bool wx_modbus_sample(wx_wind_sample_t& s) {
  uint16_t speed = 0;
  uint16_t direction = 0;
  if (rtu_get_wind_speed(&speed) != MODBUS_RET_OK || rtu_get_wind_direction(&direction) != MODBUS_RET_OK ||
      !wx_wind_plausible(speed, direction)) {
    return false;
  }
  rte_wx_winddirection_last = direction;
  s = {speed, direction};
  wx_last_good_wind_time = master_time;
  return true;
}

// The analog anemometer's sample while its QF says it delivers (the vane
// counted since the last poll).
bool wx_analog_sample(wx_wind_sample_t& s, analog_wind_qf_t qf) {
  const auto speed = static_cast<uint16_t>(analog_anemometer_get_ms_from_pulse(rte_wx_windspeed_pulses));
  if (qf == AN_WIND_QF_NOT_AVALIABLE || qf == AN_WIND_QF_UNKNOWN ||
      !wx_wind_plausible(speed, rte_wx_winddirection_last)) {
    return false;
  }
  s = {speed, rte_wx_winddirection_last};
  return true;
}

}  // namespace

int16_t wx_wind_direction_mean(const uint16_t* directions, uint8_t n) {
  int32_t x_sum = 0;
  int32_t y_sum = 0;
  bool any = false;
  for (uint8_t i = 0; i < n; ++i) {
    if (directions[i] == WX_WIND_NONE) {
      continue;
    }
    // A direction from a Modbus register may be 360: the same bearing as 0.
    const auto d = static_cast<int16_t>(directions[i] % WX_FULL_CIRCLE);
    x_sum += wx_cos(d);
    y_sum += wx_sin(d);
    any = true;
  }
  if (!any) {
    return WX_DIRECTION_NONE;
  }
  // The sums point where the mean does; rounded to the nearest degree.
  const double degrees =
      static_cast<double>(atan2f(static_cast<float>(y_sum), static_cast<float>(x_sum))) * WX_DEGREES_PER_RADIAN;
  auto rounded = static_cast<int16_t>(degrees < 0.0 ? degrees - 0.5 : degrees + 0.5);
  if (rounded < 0) {
    rounded = static_cast<int16_t>(rounded + WX_FULL_CIRCLE);
  }
  return rounded == WX_FULL_CIRCLE ? 0 : rounded;
}

void wx_pool_anemometer() {
  wx_wind_sample_t sample{WX_WIND_NONE, WX_WIND_NONE};
  if (main_modbus_rtu_master_enabled == 1 && wx_modbus_sample(sample)) {
    rte_wx_wind_qf = AN_WIND_QF_FULL;
  } else if (main_analog_anemometer_enabled == 1) {
    rte_wx_wind_qf = analog_anemometer_get_qf();
    if (!wx_analog_sample(sample, rte_wx_wind_qf)) {
      rte_wx_wind_qf = AN_WIND_QF_NOT_AVALIABLE;
    }
  } else {
    rte_wx_wind_qf = AN_WIND_QF_NOT_AVALIABLE;
  }

  rte_wx_windspeed[rte_wx_windspeed_it] = sample.speed;
  if (++rte_wx_windspeed_it >= WIND_AVERAGE_LEN) {
    rte_wx_windspeed_it = 0;
  }
  uint32_t sum = 0;
  uint8_t n = 0;
  uint16_t max = 0;
  for (const uint16_t v : rte_wx_windspeed) {
    if (v != WX_WIND_NONE) {
      sum += v;
      ++n;
      max = v > max ? v : max;
    }
  }
  rte_wx_average_windspeed = n == 0 ? WX_WIND_NONE : static_cast<uint16_t>(sum / n);
  rte_wx_max_windspeed = n == 0 ? WX_WIND_NONE : max;

  if (rte_wx_winddirection_it >= WIND_AVERAGE_LEN) {
    rte_wx_winddirection_it = 0;
  }
  rte_wx_winddirection[rte_wx_winddirection_it++] = sample.direction;
  rte_wx_average_winddirection = wx_wind_direction_mean(rte_wx_winddirection, WIND_AVERAGE_LEN);
}
