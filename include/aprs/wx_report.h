// APRS positional weather report: the unit conversions and the text, on air
// and as a KISS frame for the host.
#pragma once

#include <cstdint>
#include <limits>

#include "aprs/beacon.h"
#include "station_config.h"

// A value the station does not have goes out as missing ("..." and the
// like), which APRS servers and weather networks keep apart from a reading:
// the store's wind (speed, gust or direction) as WX_WIND_NONE, a temperature
// or a pressure as not-a-number (WX_NONE), a humidity as 0.
constexpr uint16_t WX_WIND_NONE = 0xFFFF;
inline constexpr float WX_NONE = std::numeric_limits<float>::quiet_NaN();
// The converted forms of a missing value.
constexpr int16_t WX_TEMPERATURE_F_NONE = INT16_MIN;
constexpr uint32_t WX_PRESSURE_TENTHS_NONE = UINT32_MAX;

// Every field keeps its width: a value beyond it saturates, never wraps or
// widens the report.
constexpr uint16_t WX_FIELD3_MAX = 999;
constexpr int16_t WX_TEMPERATURE_F_MIN = -99;  // "-99": three characters with the sign
constexpr uint32_t WX_PRESSURE_TENTHS_MAX = 99999;

// Wind speed in 0.1 m/s to whole mph: the station's own factor of 0.45, the
// fraction rounded half up, at most WX_FIELD3_MAX; WX_WIND_NONE stays so.
[[nodiscard]] uint16_t wx_speed_mph(uint16_t tenths_m_s);
// Pressure in 0.1 hPa, truncated, within 0..WX_PRESSURE_TENTHS_MAX;
// not-a-number gives WX_PRESSURE_TENTHS_NONE.
[[nodiscard]] uint32_t wx_pressure_tenths(float hpa);
// Temperature in degF, truncated toward zero, within
// WX_TEMPERATURE_F_MIN..WX_FIELD3_MAX; not-a-number gives WX_TEMPERATURE_F_NONE.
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
// writing at most `size` characters. A missing value (the NONE forms above,
// a direction of WX_WIND_NONE) is a field of dots; a direction of 360 or more
// is the same bearing as its remainder, a wider value saturates. Humidity
// goes out as two digits, 100 % as "h00"; a humidity of 0 (no reading) or
// above 100 is left out.
[[nodiscard]] uint16_t wx_report_text(char* out, uint16_t size, uint16_t direction, uint16_t speed_mph,
                                      uint16_t gust_mph,
                        int16_t temperature_f, uint32_t pressure_tenths, uint8_t humidity);

// The report is never wider than this: every field at its widest.
constexpr uint16_t WX_REPORT_TEXT_MAX = WX_POSITION_TEXT_LEN + 3 + 1 + 3 + 4 + 4 + 12 + 6 + 3;

// Formats and sends the weather report on air. A gust below the mean (only
// values handed in can be so) goes out as the mean.
void SendWXFrame(uint16_t windspeed, uint16_t windgusts, uint16_t winddirection, float temperatura, float cisnienie,
                 uint8_t humidity);
// Formats the same report as a complete KISS frame into `buffer`; sends
// nothing.
void SendWXFrameToBuffer(uint16_t windspeed, uint16_t windgusts, uint16_t winddirection, float temperatura,
                         float cisnienie, uint8_t humidity, uint8_t* buffer, uint16_t buffer_ln, int* output_ln);
// The report of the store's wind, temperature and pressure with `humidity`
// (0: none), each missing where the store has no value, to the host: waits
// for the host port to finish, builds the frame in its transmit buffer and
// starts the transmission.
void wx_report_store_to_host(uint8_t humidity);
