// Weather data handling.
#include "wx_handler.h"

#include <array>
#include <cmath>

#include "drivers/analog_anemometer.h"
#include "modbus_rtu/rtu_serial_io.h"
#include "rte_wx.h"

// ---------------------------------------------------------------------------
// Wind averaging
// ---------------------------------------------------------------------------
uint32_t wx_last_good_wind_time = 0;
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
constexpr std::array<wx_wind_component_t, WX_FULL_CIRCLE> wx_wind_components = [] {
  std::array<wx_wind_component_t, WX_FULL_CIRCLE> t{};
  for (int d = 0; d < WX_FULL_CIRCLE; ++d) {
    const double radians = static_cast<float>(d) * direction_constant;
    t[d] = {wx_component(std::cos(radians)), wx_component(std::sin(radians))};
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
