// Davis console answer parsers.
#include "davis_vantage/davis_parsers.h"

namespace {

// Turns raw console answers into numbers. The binary loop packet is checked for length, leading
// byte and CRC before any field is written to the output. The text answer with the reception
// statistics has no CRC check; its length and the presence of a digit are tested, then up to five
// counters are filled in order. Callers pass the number of bytes received, which bounds the
// reading.
constexpr uint16_t RX_CHECK_MIN_TEXT_LN = 16;
constexpr uint8_t RX_CHECK_COUNTERS = 5;

// Low byte first: 0x34 followed by 0x12 reads as 0x1234.
uint16_t le16(const uint8_t* p, uint16_t offset) { return static_cast<uint16_t>(p[offset] | p[offset + 1] << 8); }

}  // namespace

uint32_t davis_parsers_check_crc(const uint8_t* input, uint16_t input_ln) {
  uint16_t crc = 0;
  for (uint16_t i = 0; i < input_ln; ++i) {
    // Table-driven, high byte first, starting from zero; input_ln must leave out the CRC bytes
    // when the result is compared with a sent one.
    crc = static_cast<uint16_t>(crc_table[((crc >> 8) ^ input[i]) & 0xFF] ^ (crc << 8));
  }
  return crc;
}

uint32_t davis_parsers_loop(const uint8_t* input, uint16_t input_ln, davis_loop_t* output) {
  return davis_parsers_loop2(input, input_ln, output);
}

uint32_t davis_parsers_loop2(const uint8_t* input, uint16_t input_ln, davis_loop_t* output) {
  if (input_ln < LOOP_PACAKET_LN) {
    return DAVIS_PARSERS_TOO_SHORT_FRAME;
  }
  const uint8_t* p = input;
  // The packet may come with the console's acknowledge byte in front. The offsets count from the
  // L, so p skips that byte, and the frame must then be one byte longer.
  if (input[0] == DAVIS_ACK && input[1] == 'L') {
    if (input_ln < LOOP_PACAKET_LN + 1) {
      return DAVIS_PARSERS_TOO_SHORT_FRAME;
    }
    p = input + 1;
  } else if (input[0] != 'L') {
    return DAVIS_PARSERS_WRONG_CONTENT;
  }
  // The CRC comes high byte first, the opposite of the data fields, so le16 cannot read it.
  const uint16_t sent = static_cast<uint16_t>(p[LOOP2_CRC_OFFSET] << 8 | p[LOOP2_CRC_OFFSET + 1]);
  if (davis_parsers_check_crc(p, LOOP2_CRC_OFFSET) != sent) {
    return DAVIS_PARSERS_CORRUPTED_CRC;
  }
  output->barometer = le16(p, LOOP_BAROMETER_OFFSET);
  output->inside_temperature = le16(p, LOOP_INSIDE_TEMPERATURE_OFFSET);
  output->outside_temperature = le16(p, LOOP_OUTSIDE_TEMPERATURE_OFFSET);
  output->wind_speed = le16(p, LOOP2_TWO_MINUTES_AVG_WINDSPEED);
  output->wind_speed_10min_average = le16(p, LOOP2_TEN_MINUTES_AVG_WINDSPEED);
  output->wind_gusts_10min = le16(p, LOOP2_TEN_MINUTES_GUST);
  output->wind_direction = le16(p, LOOP2_WIND_DIRECTION);
  output->outside_humidity = p[LOOP_OUTSIDE_HUMIDITY];
  output->day_rain = le16(p, LOOP_DAY_RAIN_OFFSET);
  return DAVIS_PARSERS_OK;
}

// The numbers are read within the received bytes: the text is split at
// single spaces and each field read as decimal digits, never past
// `input_ln`, whatever the buffer holds after it.
uint32_t davis_parsers_rxcheck(uint8_t* input, uint16_t input_ln, uint16_t* total_packet_received,
                               uint16_t* total_packet_missed, uint16_t* resynchronizations,
                               uint16_t* packets_in_the_row, uint16_t* crc_errors) {
  if (input_ln < 2) {
    return DAVIS_PARSERS_WRONG_CONTENT;
  }
  // Changes the caller's buffer: whatever byte came first is replaced by a line feed.
  input[0] = '\n';
  if (input[1] != '\r') {
    // The counters keep their old values on this path, so DAVIS_PARSERS_OK alone does not prove
    // that they were updated.
    return DAVIS_PARSERS_OK;
  }
  uint16_t text_ln = 0;
  while (text_ln < input_ln && input[text_ln] != 0) {
    ++text_ln;
  }
  if (text_ln <= RX_CHECK_MIN_TEXT_LN) {
    return DAVIS_PARSERS_WRONG_CONTENT;
  }
  uint16_t i = 0;
  // Skips everything ahead of the first digit, so the wording before the numbers does not matter.
  while (i < text_ln && is_digit(static_cast<char>(input[i])) == 0) {
    ++i;
  }
  if (i == text_ln) {
    return DAVIS_PARSERS_WRONG_CONTENT;
  }
  uint16_t* const counters[RX_CHECK_COUNTERS] = {total_packet_received, total_packet_missed, resynchronizations,
                                                 packets_in_the_row, crc_errors};
  // Like strtok and sscanf("%d") with one variable kept across tokens: a
  // token without a leading number repeats the previous value.
  int32_t value = 0;
  // From "120 7 0 45 3" followed by a line end, the counters become 120, 7, 0, 45 and 3; the line
  // end belongs to the last token, where reading stops after the digit.
  for (uint8_t n = 0; n < RX_CHECK_COUNTERS; ++n) {
    while (i < text_ln && input[i] == ' ') {
      ++i;
    }
    if (i == text_ln) {
      // Counters without a token of their own keep their previous values.
      break;  // no more tokens
    }
    // Lies beyond i, since input[i] is not a space here, so each pass moves forward.
    const uint16_t token_end = [&] {
      uint16_t e = i;
      while (e < text_ln && input[e] != ' ') {
        ++e;
      }
      return e;
    }();
    uint16_t j = i;
    while (j < token_end && (input[j] == '\n' || input[j] == '\r' || input[j] == '\t')) {
      ++j;  // %d skips leading white space
    }
    if (j < token_end && is_digit(static_cast<char>(input[j])) != 0) {
      int32_t parsed = 0;
      while (j < token_end && is_digit(static_cast<char>(input[j])) != 0) {
        parsed = parsed * 10 + (input[j] - '0');
        // Capping at each digit keeps the next multiplication by ten within 32 bits. The counter
        // then takes the low 16 bits, so 70000 is stored as 4464.
        if (parsed > 0xFFFFFF) {
          parsed = 0xFFFFFF;  // saturates where sscanf would overflow
        }
        ++j;
      }
      value = parsed;
    }
    *counters[n] = static_cast<uint16_t>(value);
    i = token_end;
  }
  return DAVIS_PARSERS_OK;
}
