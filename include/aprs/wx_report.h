// APRS positional weather report: the unit conversions and the text, on air
// and as a KISS frame for the host.
#pragma once

#include <cstdint>

#include "aprs/beacon.h"
#include "station_config.h"

// Wind speed in 0.1 m/s to whole mph: the station's own factor of 0.45, the
// fraction rounded half up, kept to 8 bits (255.5 mph and more wrap).
[[nodiscard]] uint8_t wx_speed_mph(uint16_t tenths_m_s);
// Pressure in 0.1 hPa, truncated; negative gives 0.
[[nodiscard]] uint32_t wx_pressure_tenths(float hpa);
// Temperature in degF, truncated toward zero.
[[nodiscard]] int16_t wx_temperature_f(float deg_c);

// "!ddmm.mmN/dddmm.mmE_": position without timestamp, weather symbol. The
// coordinates are printed in double precision.
[[nodiscard]] constexpr uint16_t wx_position_text(char* out, uint16_t size) {
  beacon_writer_t w{out, size, 0};
  w.put('!');
  beacon_put_fixed2(w, _LAT, 7);
  w.put(_LATNS);
  w.put('/');
  beacon_put_fixed2(w, _LON, 8);
  w.put(_LONWE);
  w.put('_');
  return w.len;
}

constexpr uint16_t WX_POSITION_TEXT_LEN = wx_position_text(nullptr, 0);

constexpr auto wx_position = beacon_fixed_text<WX_POSITION_TEXT_LEN>(wx_position_text);

// The weather report text from converted values; returns its full length,
// writing at most `size` characters. Humidity goes out as two digits, 100 %
// as "h00"; a humidity of 0 (no reading) or above 100 is left out.
[[nodiscard]] uint16_t wx_report_text(char* out, uint16_t size, uint16_t direction, uint8_t speed_mph, uint8_t gust_mph,
                        int16_t temperature_f, uint32_t pressure_tenths, uint8_t humidity);

// The longest report: every field at its widest.
constexpr uint16_t WX_REPORT_TEXT_MAX = WX_POSITION_TEXT_LEN + 5 + 1 + 3 + 4 + 7 + 12 + 11 + 3;

// Formats and sends the weather report on air; skipped when the rounded
// speed is above the rounded gust.
void SendWXFrame(uint16_t windspeed, uint16_t windgusts, uint16_t winddirection, float temperatura, float cisnienie,
                 uint8_t humidity);
// Formats the same report as a complete KISS frame into `buffer`; sends
// nothing.
void SendWXFrameToBuffer(uint16_t windspeed, uint16_t windgusts, uint16_t winddirection, float temperatura,
                         float cisnienie, uint8_t humidity, uint8_t* buffer, uint16_t buffer_ln, int* output_ln);
// The report of the store's wind, temperature and pressure with `humidity`,
// to the host: waits for the host port to finish, builds the frame in its
// transmit buffer and starts the transmission.
void wx_report_store_to_host(uint8_t humidity);
