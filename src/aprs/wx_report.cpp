// APRS positional weather report.
#include "aprs/wx_report.h"

#include <cstring>

#include "aprs/ax25_encoder.h"
#include "drivers/serial.h"
#include "main.h"
#include "rte_wx.h"

// Turns wind, temperature, pressure and humidity readings into the fixed-width text of a weather
// report. The converters change units and pass a missing reading on as a marker value, for which
// wx_report_text writes dots. Both ways out, the radio and the serial host, go through
// format_report and so overwrite main_own_aprs_msg and its length. The radio path then waits for
// the channel, while the host path encodes the frame into a byte buffer.
static_assert(WX_REPORT_TEXT_MAX < MAIN_OWN_APRS_MSG_SIZE, "the weather report must fit the message buffer");

namespace {
// Metres per second in one mile per hour, rounded to two places.
constexpr double WX_MPH_PER_M_S_DIVISOR = 0.45;
constexpr uint8_t WX_HUMIDITY_MAX = 100;
constexpr uint16_t WX_FULL_CIRCLE = 360;
}  // namespace

uint16_t wx_speed_mph(uint16_t tenths_m_s) {
  // The marker is passed on before any arithmetic, which would turn it into an ordinary speed.
  if (tenths_m_s == WX_WIND_NONE) {
    return WX_WIND_NONE;
  }
  const float m_s = static_cast<float>(tenths_m_s) / 10.0f;
  const float mph = static_cast<float>(m_s / WX_MPH_PER_M_S_DIVISOR);  // below 14564: fits 16 bits
  const auto whole = static_cast<int16_t>(mph);
  // Rounds half up: 52 tenths is 5.2 m/s, 11.56 mph, and gives 12, while 50 tenths is 11.11 mph
  // and gives 11.
  const int16_t rounded = mph - static_cast<float>(whole) >= 0.5f ? static_cast<int16_t>(whole + 1) : whole;
  return rounded > WX_FIELD3_MAX ? WX_FIELD3_MAX : static_cast<uint16_t>(rounded);
}

uint32_t wx_pressure_tenths(float hpa) {
  // Only NaN differs from itself, so this picks out the missing reading.
  if (hpa != hpa) {
    return WX_PRESSURE_TENTHS_NONE;
  }
  const float tenths = hpa * 10.0f;
  if (!(tenths > 0.0f)) {
    return 0;
  }
  // Limited before the cast, since converting a float too large for the integer type is undefined.
  // The fraction is cut off: 1013.25 hPa gives 10132.
  return tenths >= static_cast<float>(WX_PRESSURE_TENTHS_MAX) ? WX_PRESSURE_TENTHS_MAX : static_cast<uint32_t>(tenths);
}

int16_t wx_temperature_f(float deg_c) {
  if (deg_c != deg_c) {
    return WX_TEMPERATURE_F_NONE;
  }
  const double f = static_cast<double>(deg_c) * 1.8 + 32.0;
  if (!(f > WX_TEMPERATURE_F_MIN)) {
    return WX_TEMPERATURE_F_MIN;
  }
  // The cast cuts towards zero: -3.5 degrees C is 25.7 F and gives 25, -20.5 is -4.9 F and gives
  // -4.
  return f >= WX_FIELD3_MAX ? static_cast<int16_t>(WX_FIELD3_MAX) : static_cast<int16_t>(f);
}

namespace {

// A three-digit wind field, or dots.
void put_wind(beacon_writer_t& w, uint16_t value) {
  if (value == WX_WIND_NONE) {
    w.put("...");
  } else {
    beacon_put_uint(w, value > WX_FIELD3_MAX ? WX_FIELD3_MAX : value, 3);
  }
}

}  // namespace

uint16_t wx_report_text(char* out, uint16_t size, uint16_t direction, uint16_t speed_mph, uint16_t gust_mph,
                        int16_t temperature_f, uint32_t pressure_tenths, uint8_t humidity) {
  beacon_writer_t w{out, size, 0};
  w.put(wx_position.text);
  // The marker is tested before the modulo, which would make a bearing of it. A full turn folds
  // back: 360 becomes 0 and 725 becomes 5.
  put_wind(w, direction == WX_WIND_NONE ? WX_WIND_NONE : static_cast<uint16_t>(direction % WX_FULL_CIRCLE));
  w.put('/');
  put_wind(w, speed_mph);
  w.put('g');
  put_wind(w, gust_mph);
  w.put('t');
  // Tested ahead of the limits below, or a missing temperature would be printed as a number.
  if (temperature_f == WX_TEMPERATURE_F_NONE) {
    w.put("...");
  } else {
    beacon_put_int(w, temperature_f < WX_TEMPERATURE_F_MIN ? WX_TEMPERATURE_F_MIN
                      : temperature_f > static_cast<int16_t>(WX_FIELD3_MAX) ? static_cast<int16_t>(WX_FIELD3_MAX)
                                                                             : temperature_f,
                   3);
  }
  // The three rain fields are sent as dots, and the final b opens the pressure field.
  w.put("r...p...P...b");
  if (pressure_tenths == WX_PRESSURE_TENTHS_NONE) {
    w.put(".....");
  } else {
    beacon_put_uint(w, pressure_tenths > WX_PRESSURE_TENTHS_MAX ? WX_PRESSURE_TENTHS_MAX : pressure_tenths, 5);
  }
  // The field holds exactly two digits.
  if (humidity > 0 && humidity <= WX_HUMIDITY_MAX) {
    w.put('h');
    beacon_put_int(w, humidity % WX_HUMIDITY_MAX, 2);
  }
  return w.len;
}

namespace {

// Formats into main_own_aprs_msg, which is left NUL-terminated. The gust is
// the largest speed of the averaging window, so never below its mean: a pair
// handed in otherwise keeps the mean and raises the gust to it.
void format_report(uint16_t windspeed, uint16_t windgusts, uint16_t winddirection, float temperatura, float cisnienie,
                   uint8_t humidity) {
  const uint16_t speed = wx_speed_mph(windspeed);
  uint16_t gust = wx_speed_mph(windgusts);
  // Compared only when both are present, so that a missing mean or gust keeps its dots.
  if (speed != WX_WIND_NONE && gust != WX_WIND_NONE && gust < speed) {
    gust = speed;
  }
  const uint32_t pressure = wx_pressure_tenths(cisnienie);
  const int16_t temperature = wx_temperature_f(temperatura);
  const uint16_t n = wx_report_text(main_own_aprs_msg, MAIN_OWN_APRS_MSG_SIZE - 1, winddirection, speed, gust,
                                    temperature, pressure, humidity);
  main_own_aprs_msg_len = static_cast<uint8_t>(n);
  main_own_aprs_msg[n] = '\0';
}

}  // namespace

void SendWXFrame(uint16_t windspeed, uint16_t windgusts, uint16_t winddirection, float temperatura, float cisnienie,
                 uint8_t humidity) {
  std::memset(main_own_aprs_msg, 0, sizeof main_own_aprs_msg);
  format_report(windspeed, windgusts, winddirection, temperatura, cisnienie, humidity);
  beacon_send_own_msg(true);
}

void wx_report_store_to_host(uint8_t humidity) {
  // The wait comes before the formatting because the frame is built directly in the serial
  // transmit buffer, which may still be going out.
  srl_wait_for_tx_completion(main_kiss_srl_ctx_ptr);
  int ln = 0;
  SendWXFrameToBuffer(rte_wx_average_windspeed, rte_wx_max_windspeed, static_cast<uint16_t>(rte_wx_average_winddirection),
                      rte_wx_temperature_average_dallas_valid, rte_wx_pressure_valid, humidity, srl_usart1_tx_buffer,
                      TX_BUFFER_1_LN, &ln);
  // Idle after the wait, and a weather report is far shorter than the buffer.
  (void)srl_start_tx(main_kiss_srl_ctx_ptr, static_cast<int16_t>(ln));
}

void SendWXFrameToBuffer(uint16_t windspeed, uint16_t windgusts, uint16_t winddirection, float temperatura,
                         float cisnienie, uint8_t humidity, uint8_t* buffer, uint16_t buffer_ln, int* output_ln) {
  // beacon_send_own_msg reads the shared message only after its channel wait, so a call made
  // during that wait would change the frame about to be sent.
  format_report(windspeed, windgusts, winddirection, temperatura, cisnienie, humidity);
  *output_ln = ax25_sendVia_toBuffer(main_own_path, main_own_path_ln, main_own_aprs_msg, main_own_aprs_msg_len, buffer,
                                     buffer_ln);
}
