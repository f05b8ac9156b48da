// Parsers of a Davis console's answers: the LOOP2 data packet (CRC-16/XMODEM
// checked) and the text of RXCHECK, the console's reception statistics.
#pragma once

#include <array>
#include <cstdint>

constexpr uint8_t DAVIS_ACK = 0x06;
constexpr uint16_t LOOP_PACAKET_LN = 99;
constexpr uint16_t LOOP_BAROMETER_OFFSET = 7;
constexpr uint16_t LOOP_INSIDE_TEMPERATURE_OFFSET = 9;
constexpr uint16_t LOOP_OUTSIDE_TEMPERATURE_OFFSET = 12;
constexpr uint16_t LOOP2_WIND_DIRECTION = 16;
constexpr uint16_t LOOP2_TEN_MINUTES_AVG_WINDSPEED = 18;
constexpr uint16_t LOOP2_TWO_MINUTES_AVG_WINDSPEED = 20;
constexpr uint16_t LOOP2_TEN_MINUTES_GUST = 22;
constexpr uint16_t LOOP_OUTSIDE_HUMIDITY = 33;
constexpr uint16_t LOOP_DAY_RAIN_OFFSET = 50;
constexpr uint16_t LOOP2_CRC_OFFSET = 0x61;
#define DAVIS_QUERY_ABOUT_LOOP2

constexpr uint32_t DAVIS_PARSERS_OK = 0;
constexpr uint32_t DAVIS_PARSERS_TOO_SHORT_FRAME = static_cast<uint32_t>(-1);
constexpr uint32_t DAVIS_PARSERS_CORRUPTED_CRC = static_cast<uint32_t>(-2);
constexpr uint32_t DAVIS_PARSERS_WRONG_CONTENT = static_cast<uint32_t>(-3);

// The console's raw numbers, unconverted.
struct davis_loop {
  uint16_t barometer;
  uint16_t inside_temperature;
  uint16_t outside_temperature;
  uint16_t wind_speed;  // two-minute average
  uint16_t wind_speed_10min_average;
  uint16_t wind_gusts_10min;
  uint16_t wind_direction;
  uint8_t outside_humidity;
  uint16_t day_rain;
  uint16_t crc;  // not filled by the parser
};
using davis_loop_t = davis_loop;

// CRC-16/XMODEM (0x1021, MSB first, from 0), one table step per byte.
constexpr std::array<uint16_t, 256> davis_crc_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) {
      crc = (crc & 0x8000u) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021u) : static_cast<uint16_t>(crc << 1);
    }
    t[i] = crc;
  }
  return t;
}
inline constexpr std::array<uint16_t, 256> crc_table = davis_crc_table();
static_assert(crc_table[1] == 0x1021 && crc_table[2] == 0x2042 && crc_table[3] == 0x3063);

[[nodiscard]] inline constexpr uint8_t is_digit(char c) { return c >= '0' && c <= '9' ? 1 : 0; }

[[nodiscard]] uint32_t davis_parsers_check_crc(const uint8_t* input, uint16_t input_ln);
[[nodiscard]] uint32_t davis_parsers_loop(const uint8_t* input, uint16_t input_ln, davis_loop_t* output);
[[nodiscard]] uint32_t davis_parsers_loop2(const uint8_t* input, uint16_t input_ln, davis_loop_t* output);
// Parses within the first `input_ln` bytes only; overwrites byte 0 of
// `input` with a line feed, as the console's answer starts with one.
[[nodiscard]] uint32_t davis_parsers_rxcheck(uint8_t* input, uint16_t input_ln, uint16_t* total_packet_received,
                               uint16_t* total_packet_missed, uint16_t* resynchronizations,
                               uint16_t* packets_in_the_row, uint16_t* crc_errors);
