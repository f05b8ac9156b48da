// APRS positional weather report.
#include "aprs/wx_report.h"

#include <cstring>

#include "aprs/ax25_encoder.h"
#include "drivers/serial.h"
#include "main.h"
#include "rte_wx.h"

static_assert(WX_REPORT_TEXT_MAX < MAIN_OWN_APRS_MSG_SIZE, "the weather report must fit the message buffer");

namespace {
constexpr double WX_MPH_PER_M_S_DIVISOR = 0.45;
constexpr uint8_t WX_HUMIDITY_MAX = 100;
}  // namespace

uint8_t wx_speed_mph(uint16_t tenths_m_s) {
  const float m_s = static_cast<float>(tenths_m_s) / 10.0f;
  const float mph = static_cast<float>(m_s / WX_MPH_PER_M_S_DIVISOR);  // below 14564: fits 16 bits
  const auto whole = static_cast<int16_t>(mph);
  const int16_t rounded = mph - static_cast<float>(whole) >= 0.5f ? static_cast<int16_t>(whole + 1) : whole;
  return static_cast<uint8_t>(rounded);
}

uint32_t wx_pressure_tenths(float hpa) {
  const float tenths = hpa * 10.0f;
  if (!(tenths > 0.0f)) {
    return 0;
  }
  if (tenths >= 4294967296.0f) {
    return UINT32_MAX;
  }
  return static_cast<uint32_t>(tenths);
}

int16_t wx_temperature_f(float deg_c) {
  const double f = static_cast<double>(deg_c) * 1.8 + 32.0;
  // Out-of-range values saturate instead of being undefined.
  if (!(f > INT16_MIN - 1.0)) {
    return INT16_MIN;
  }
  if (f >= INT16_MAX + 1.0) {
    return INT16_MAX;
  }
  return static_cast<int16_t>(f);
}

uint16_t wx_report_text(char* out, uint16_t size, uint16_t direction, uint8_t speed_mph, uint8_t gust_mph,
                        int16_t temperature_f, uint32_t pressure_tenths, uint8_t humidity) {
  beacon_writer_t w{out, size, 0};
  w.put(wx_position.text);
  beacon_put_int(w, direction, 3);
  w.put('/');
  beacon_put_int(w, speed_mph, 3);
  w.put('g');
  beacon_put_int(w, gust_mph, 3);
  w.put('t');
  beacon_put_int(w, temperature_f, 3);
  w.put("r...p...P...b");
  beacon_put_uint(w, pressure_tenths, 5);
  // The field holds exactly two digits.
  if (humidity > 0 && humidity <= WX_HUMIDITY_MAX) {
    w.put('h');
    beacon_put_int(w, humidity % WX_HUMIDITY_MAX, 2);
  }
  return w.len;
}

namespace {

// Formats into main_own_aprs_msg, which is left NUL-terminated.
void format_report(uint8_t speed, uint8_t gust, uint16_t winddirection, float temperatura, float cisnienie,
                   uint8_t humidity) {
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
  const uint8_t speed = wx_speed_mph(windspeed);
  const uint8_t gust = wx_speed_mph(windgusts);
  if (speed > gust) {
    return;
  }
  std::memset(main_own_aprs_msg, 0, sizeof main_own_aprs_msg);
  format_report(speed, gust, winddirection, temperatura, cisnienie, humidity);
  beacon_send_own_msg(true);
}

void wx_report_store_to_host(uint8_t humidity) {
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
  format_report(wx_speed_mph(windspeed), wx_speed_mph(windgusts), winddirection, temperatura, cisnienie, humidity);
  *output_ln = ax25_sendVia_toBuffer(main_own_path, main_own_path_ln, main_own_aprs_msg, main_own_aprs_msg_len, buffer,
                                     buffer_ln);
}
