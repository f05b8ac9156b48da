// Build-time checks of station_config.h: a missing key or a value the station
// cannot use stops the build here, with the key's name in the message.
//
// The checks run at every inclusion, so that a configuration that includes
// another one and redefines some keys is checked with its final values.
#ifndef STATION_CONFIG_CHECK_HELPERS
#define STATION_CONFIG_CHECK_HELPERS

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace station_config_check {

// Counts the characters before the terminator at compile time, so an empty string gives 0. The
// argument must be terminated: reading past the end of an array is an error in a constant
// expression.
[[nodiscard]] constexpr size_t text_length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') {
    ++n;
  }
  return n;
}

// The length is tested before the characters, so an empty call or one of seven characters fails
// without the loop. Lower case fails too, as does a call with its SSID appended ("QX4STN-1"),
// because '-' is neither a letter nor a digit.
[[nodiscard]] constexpr bool is_callsign(const char* s) {
  const size_t n = text_length(s);
  if (n == 0 || n > 6) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

// Accepts space to tilde. Bytes above 0x7E fail whether char is signed (they are negative, so
// below 0x20) or unsigned. An empty string passes, so a key that must hold text needs a length
// check as well.
[[nodiscard]] constexpr bool is_printable_text(const char* s) {
  for (size_t i = 0; s[i] != '\0'; ++i) {
    if (s[i] < 0x20 || s[i] > 0x7E) {
      return false;
    }
  }
  return true;
}

// Compares two terminated strings, case included. The walk ends at the first difference or at the
// end of a, so it cannot run past the end of b when b is the shorter one.
[[nodiscard]] constexpr bool text_equal(const char* a, const char* b) {
  size_t i = 0;
  for (; a[i] != '\0' && a[i] == b[i]; ++i) {
  }
  // True only when both strings stopped at their terminator: "DIGI_OF" against "DIGI_OFF" stops at
  // index 7 with '\0' against 'F' and is unequal.
  return a[i] == b[i];
}

// Enumerated keys by name, as the station owner writes them.
[[nodiscard]] constexpr bool is_davis_port_name(const char* s) {
  // The spelling is compared, so the names need not be declared here. They must not be macros at
  // this point, because the text handed in would then be their replacement. A new port name has to
  // be added to this list and to the message of its assertion.
  return text_equal(s, "DAVIS_PORT_NONE") || text_equal(s, "DAVIS_PORT_HOST") || text_equal(s, "DAVIS_PORT_SENSOR_BUS");
}

// An exact match is required, so a misspelt mode or a number in its place stops the build.
[[nodiscard]] constexpr bool is_digi_mode_name(const char* s) {
  return text_equal(s, "DIGI_OFF") || text_equal(s, "DIGI_ON_ALL_WIDE1") || text_equal(s, "DIGI_ON_SSID_WIDE1") ||
         text_equal(s, "DIGI_VISCOUS_ALL_WIDE1") || text_equal(s, "DIGI_VISCOUS_SSID_WIDE1");
}

[[nodiscard]] constexpr bool is_digi_path_rule_name(const char* s) {
  return text_equal(s, "DIGI_PATH_SHORTENED") || text_equal(s, "DIGI_PATH_FILL_IN");
}

[[nodiscard]] constexpr bool is_afsk_demod_name(const char* s) {
  return text_equal(s, "AFSK_DEMOD_CORRELATOR") || text_equal(s, "AFSK_DEMOD_BALANCED");
}

// Judges the type deduced from the literal, not its value: 30 is an int and passes, 30.0 is a
// double and fails. Range comparisons alone would let 30.5 through.
template <typename T>
[[nodiscard]] constexpr bool is_whole_number(T) {
  return std::is_integral_v<T>;
}

// Starts at 0x21, so unlike is_printable_text it refuses a space: a symbol character has to be
// visible.
[[nodiscard]] constexpr bool is_printable(char c) { return c >= 0x21 && c <= 0x7E; }

// `value` (0 <= value < 1e15) in hundredths, rounded exactly as printf's
// "%.2f" rounds: the exact binary value to the nearest hundredth, halves to
// even. The own reports print their coordinates with it, so the check below
// sees the digits that go on air.
[[nodiscard]] constexpr uint64_t fixed2_hundredths(double value) {
  // Takes the double apart as IEEE 754 binary64, with 52 fraction bits below 11 exponent bits.
  // Integer arithmetic from here on keeps the result exact; multiplying the double by 100 could
  // round before the real rounding step.
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  constexpr uint64_t FRACTION_MASK = (uint64_t{1} << 52) - 1;
  // The mask leaves out the sign bit, which is 0 for the values allowed here.
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  // value = mantissa x 2^exponent
  const uint64_t mantissa = biased == 0 ? (bits & FRACTION_MASK) : ((bits & FRACTION_MASK) | (uint64_t{1} << 52));
  // 1075 is the exponent bias 1023 plus 52, because the mantissa is held as a whole number instead
  // of 1.fraction. Subnormal numbers (biased 0) share the exponent of biased 1 and lack the
  // implicit leading bit.
  const int exponent = (biased == 0 ? 1 : biased) - 1075;
  // The mantissa is below 2^53 and 100 is below 2^7, so the product cannot overflow 64 bits.
  const uint64_t scaled = mantissa * 100;  // below 2^60
  if (exponent >= 0) {
    return scaled << exponent;  // exact: value < 1e15
  }
  // This exit also keeps the shifts below at 63 or less; shifting a 64-bit value by 64 is
  // undefined.
  if (exponent <= -64) {
    return 0;  // below 2^-4 hundredths
  }
  const int shift = -exponent;
  // The bits shifted out are the remainder, in units of 2^-shift hundredths; comparing them with
  // half a unit decides the rounding without loss.
  const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  uint64_t hundredths = scaled >> shift;
  // A tie goes to the even neighbour. 0.125 is 12.5 hundredths: the quotient 12 is even and stays
  // 12. 0.375 is 37.5 hundredths: 37 is odd and becomes 38.
  if (rest > half || (rest == half && (hundredths & 1) != 0)) {
    ++hundredths;
  }
  return hundredths;
}

// ddmm.mm / dddmm.mm as the reports print it, with two decimals: whole
// degrees up to `max_degrees`, minutes below 60. The weather report prints
// the value itself, the position beacon its single-precision copy; both
// must be a position.
[[nodiscard]] constexpr bool is_printed_coordinate(uint64_t hundredths, int max_degrees) {
  // The last four digits are the minutes in hundredths: 4916.72 arrives as 491672 and splits into
  // 49 degrees and 1672, which is 16.72 minutes.
  const uint64_t degrees = hundredths / 10000;
  const uint64_t minute_hundredths = hundredths % 10000;
  // The input is already rounded, so 4959.996 arrives as 496000 and fails with 6000 minute
  // hundredths, where the unrounded value would look valid. At the largest degree only zero
  // minutes pass: 9000.00 is a latitude, 9000.01 is not.
  return degrees <= static_cast<uint64_t>(max_degrees) && minute_hundredths < 6000 &&
         (degrees < static_cast<uint64_t>(max_degrees) || minute_hundredths == 0);
}
[[nodiscard]] constexpr bool is_coordinate(double value, int max_degrees) {
  // The bounds come first because fixed2_hundredths relies on them; a negative value or a NaN
  // fails there and the conversions are skipped. The float copy is tested separately because above
  // 16384 neighbouring floats lie 1/512 apart, so it can round to another hundredth than the
  // double.
  return value >= 0.0 && value < 1e15 && is_printed_coordinate(fixed2_hundredths(value), max_degrees) &&
         is_printed_coordinate(fixed2_hundredths(static_cast<float>(value)), max_degrees);
}

// A coordinate written without a decimal point and with a leading zero is an
// octal integer literal (01000 is 512); require the point.
[[nodiscard]] constexpr bool has_decimal_point(const char* literal) {
  // Works on the spelling, since the value no longer shows how it was written. A literal with an
  // exponent but no point, such as 1e3, is refused too.
  for (size_t i = 0; literal[i] != '\0'; ++i) {
    if (literal[i] == '.') {
      return true;
    }
  }
  return false;
}

// The length test comes first so that the eight indexes below exist. Day and month are tested
// separately, without regard to the length of the month, and the year may be any four digits:
// "30092020" gives day 30 and month 9.
[[nodiscard]] constexpr bool is_date_ddmmyyyy(const char* s) {
  if (text_length(s) != 8) {
    return false;
  }
  for (size_t i = 0; i < 8; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  const int day = (s[0] - '0') * 10 + (s[1] - '0');
  const int month = (s[2] - '0') * 10 + (s[3] - '0');
  return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

// USART divider BRR = f / baud must fit 16 bits with a mantissa of at least 1.
[[nodiscard]] constexpr bool is_usart_speed(long baud) { return baud >= 24000000L / 65535 + 1 && baud <= 24000000L / 16; }

// Slave addresses 1 to 247 are the individual ones in Modbus; 0 is the broadcast address, which no
// slave answers. Functions 3 and 4 read holding and input registers.
[[nodiscard]] constexpr bool is_modbus_block(long id, long func, long addr, long length) {
  return id >= 1 && id <= 247 && (func == 0x03 || func == 0x04) && addr >= 0 && addr <= 0xFFFF &&
         length >= 1 && length <= 8;
}

// A register r (0..65535) scaled as A r^2 + B r + C and, for the wind speed,
// times ten in 64 bits: every coefficient a whole number, the largest sum of
// magnitudes within range.
[[nodiscard]] constexpr bool is_modbus_scaling(long long a, long long b, long long c) {
  // The largest value a 16-bit register can deliver, so the bounds below hold for every reading.
  constexpr long long R = 65535;
  // The budget for the sum of the three terms. A tenth of the 64-bit range leaves room for the
  // later multiplication by ten; each term then takes its worst case out of what is left.
  long long room = INT64_MAX / 10;
  const auto magnitude = [](long long v) { return v < 0 ? -v : v; };
  // The minimum is excluded before magnitude is called, because its negation does not fit 64 bits.
  // The limit is tested by division, since multiplying a large coefficient by R squared first
  // could itself overflow.
  if (a == INT64_MIN || b == INT64_MIN || c == INT64_MIN || magnitude(a) > room / (R * R)) {
    return false;
  }
  // Cannot go negative, because the test above bounded this product. Using magnitudes covers
  // coefficients of mixed signs, whose sum can only be smaller.
  room -= magnitude(a) * R * R;
  // The same division test for the linear term, against the room the quadratic term left.
  if (magnitude(b) > room / R) {
    return false;
  }
  room -= magnitude(b) * R;
  // The constant takes the remaining room. The 32-bit limits are a separate condition: with A = 0
  // the budget alone would allow a B of about 1.4e13, far beyond 32 bits.
  return magnitude(c) <= room && a >= INT32_MIN && a <= INT32_MAX && b >= INT32_MIN && b <= INT32_MAX &&
         c >= INT32_MIN && c <= INT32_MAX;
}

}  // namespace station_config_check
#endif

// --- Presence of every valued key -------------------------------------------------
#if !defined(_CALL) || !defined(_SSID)
#error "station_config.h: _CALL (callsign) and _SSID (0..15) must be defined"
#endif
#if !defined(_LAT) || !defined(_LATNS) || !defined(_LON) || !defined(_LONWE)
#error "station_config.h: _LAT, _LATNS, _LON and _LONWE (station position) must be defined"
#endif
#if !defined(_SYMBOL_F) || !defined(_SYMBOL_S) || !defined(_COMMENT)
#error "station_config.h: _SYMBOL_F, _SYMBOL_S and _COMMENT (position beacon) must be defined"
#endif
#if !defined(_BCN_INTERVAL) || !defined(_WX_INTERVAL) || !defined(_DELAY_BASE)
#error "station_config.h: _BCN_INTERVAL, _WX_INTERVAL and _DELAY_BASE must be defined"
#endif
#if !defined(SYSTICK_TICKS_PER_SECONDS) || !defined(SYSTICK_TICKS_PERIOD)
#error "station_config.h: SYSTICK_TICKS_PER_SECONDS and SYSTICK_TICKS_PERIOD must be defined"
#endif
#if !defined(_SERIAL_BAUDRATE) || !defined(_RTU_SLAVE_SPEED) || !defined(_RTU_SLAVE_STOP_BITS)
#error "station_config.h: _SERIAL_BAUDRATE, _RTU_SLAVE_SPEED and _RTU_SLAVE_STOP_BITS must be defined"
#endif
#if !defined(_ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED)
#error "station_config.h: _ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED must be defined"
#endif
#if !defined(_RTU_SLAVE_ID_1) || !defined(_RTU_SLAVE_FUNC_1) || !defined(_RTU_SLAVE_ADDR_1) || \
    !defined(_RTU_SLAVE_LENGHT_1) || !defined(_RTU_SLAVE_SCALING_A_1) || !defined(_RTU_SLAVE_SCALING_B_1) || \
    !defined(_RTU_SLAVE_SCALING_C_1) || !defined(_RTU_SLAVE_SCALING_D_1)
#error "station_config.h: Modbus block 1 (_RTU_SLAVE_*_1) is incomplete"
#endif
#if !defined(_RTU_SLAVE_ID_2) || !defined(_RTU_SLAVE_FUNC_2) || !defined(_RTU_SLAVE_ADDR_2) || \
    !defined(_RTU_SLAVE_LENGHT_2) || !defined(_RTU_SLAVE_SCALING_A_2) || !defined(_RTU_SLAVE_SCALING_B_2) || \
    !defined(_RTU_SLAVE_SCALING_C_2) || !defined(_RTU_SLAVE_SCALING_D_2)
#error "station_config.h: Modbus block 2 (_RTU_SLAVE_*_2) is incomplete"
#endif
#if !defined(_RTU_SLAVE_ID_3) || !defined(_RTU_SLAVE_FUNC_3) || !defined(_RTU_SLAVE_ADDR_3) || \
    !defined(_RTU_SLAVE_LENGHT_3) || !defined(_RTU_SLAVE_SCALING_A_3) || !defined(_RTU_SLAVE_SCALING_B_3) || \
    !defined(_RTU_SLAVE_SCALING_C_3) || !defined(_RTU_SLAVE_SCALING_D_3)
#error "station_config.h: Modbus block 3 (_RTU_SLAVE_*_3) is incomplete"
#endif
#if !defined(_RTU_SLAVE_ID_4) || !defined(_RTU_SLAVE_FUNC_4) || !defined(_RTU_SLAVE_ADDR_4) || \
    !defined(_RTU_SLAVE_LENGHT_4) || !defined(_RTU_SLAVE_SCALING_A_4) || !defined(_RTU_SLAVE_SCALING_B_4) || \
    !defined(_RTU_SLAVE_SCALING_C_4) || !defined(_RTU_SLAVE_SCALING_D_4)
#error "station_config.h: Modbus block 4 (_RTU_SLAVE_*_4) is incomplete"
#endif
#if !defined(_RTU_SLAVE_WIND_SPEED_SOURCE) || !defined(_RTU_SLAVE_WIND_DIRECTION_SORUCE)
#error "station_config.h: _RTU_SLAVE_WIND_SPEED_SOURCE and _RTU_SLAVE_WIND_DIRECTION_SORUCE must be defined"
#endif
#if !defined(_DIGI_MODE) || !defined(_DIGI_VISCOUS_DELAY)
#error "station_config.h: _DIGI_MODE and _DIGI_VISCOUS_DELAY (digipeater) must be defined"
#endif
#if !defined(_DIGI_DUPE_SECONDS) || !defined(_DIGI_PATH_RULE) || !defined(_DIGI_MAX_HOPS)
#error "station_config.h: _DIGI_DUPE_SECONDS, _DIGI_PATH_RULE and _DIGI_MAX_HOPS (digipeater) must be defined"
#endif
#if !defined(_AFSK_DEMOD)
#error "station_config.h: _AFSK_DEMOD (receive demodulator) must be defined"
#endif
#if !defined(_FX25_TX)
#error "station_config.h: _FX25_TX must be defined (0: plain AX.25, or 16, 32 or 64 FX.25 check bytes)"
#endif
#if !defined(_DAVIS_PORT)
#error "station_config.h: _DAVIS_PORT must be defined (DAVIS_PORT_NONE, DAVIS_PORT_HOST or DAVIS_PORT_SENSOR_BUS)"
#endif
#if !defined(SW_VER) || !defined(SW_DATE)
#error "station_config.h: SW_VER and SW_DATE must be defined"
#endif

// --- Switches this firmware is built around -----------------------------------
// The alternatives (other board revisions, a path without WIDE1-1, open-drain
// PTT) are not part of this firmware.
#if !defined(VELMORA_HWREV_C)
#error "station_config.h: VELMORA_HWREV_C must be defined: the pin assignment is that of board revision C"
#endif
#if !defined(_WIDE1_PATH)
#error "station_config.h: _WIDE1_PATH must be defined: the own path always ends with WIDE1-1"
#endif
#if !defined(_PTT_PUSHPULL)
#error "station_config.h: _PTT_PUSHPULL must be defined: the PTT output is push-pull on this board"
#endif

// --- Values --------------------------------------------------------------------
#define STATION_CONFIG_TEXT_(x) #x
// The extra level makes the preprocessor expand the key before # turns it into text: _LAT yields
// "4916.72", while STATION_CONFIG_TEXT_(_LAT) used directly would yield "_LAT".
#define STATION_CONFIG_TEXT(x) STATION_CONFIG_TEXT_(x)
// Has to look at the source text: 01925.38 is a decimal floating literal despite its leading zero,
// but without the point the same zero would make it octal.
static_assert(station_config_check::has_decimal_point(STATION_CONFIG_TEXT(_LAT)) &&
                  station_config_check::has_decimal_point(STATION_CONFIG_TEXT(_LON)),
              "station_config.h: _LAT and _LON must be written with a decimal point (ddmm.mm, dddmm.mm)");
// The checks that need a key as text stand together here, before the two text macros are
// undefined; a new check by name belongs above that point.
static_assert(station_config_check::is_digi_mode_name(STATION_CONFIG_TEXT(_DIGI_MODE)),
              "station_config.h: _DIGI_MODE must be one of DIGI_OFF, DIGI_ON_ALL_WIDE1, DIGI_ON_SSID_WIDE1, "
              "DIGI_VISCOUS_ALL_WIDE1, DIGI_VISCOUS_SSID_WIDE1");
// Checked whatever _DIGI_MODE is, so the key must hold a valid name even with the digipeater off.
static_assert(station_config_check::is_digi_path_rule_name(STATION_CONFIG_TEXT(_DIGI_PATH_RULE)),
              "station_config.h: _DIGI_PATH_RULE must be DIGI_PATH_SHORTENED or DIGI_PATH_FILL_IN");
// Needs exactly one of the two names; there is no default for an empty value.
static_assert(station_config_check::is_afsk_demod_name(STATION_CONFIG_TEXT(_AFSK_DEMOD)),
              "station_config.h: _AFSK_DEMOD must be AFSK_DEMOD_CORRELATOR or AFSK_DEMOD_BALANCED");
// The type test keeps out 16.0, which would compare equal to 16.
static_assert(station_config_check::is_whole_number(_FX25_TX) &&
                  (_FX25_TX == 0 || _FX25_TX == 16 || _FX25_TX == 32 || _FX25_TX == 64),
              "station_config.h: _FX25_TX must be 0 (plain AX.25), 16, 32 or 64 (FX.25 check bytes)");
// Only the name is checked here; the conflict with the Modbus master is a separate check below,
// with its own message.
static_assert(station_config_check::is_davis_port_name(STATION_CONFIG_TEXT(_DAVIS_PORT)),
              "station_config.h: _DAVIS_PORT must be one of DAVIS_PORT_NONE, DAVIS_PORT_HOST, DAVIS_PORT_SENSOR_BUS");
#if defined(_MODBUS_RTU)
// The Modbus master and the console would both need the sensor-bus port. Without _MODBUS_RTU this
// check drops out and the name is allowed.
static_assert(!station_config_check::text_equal(STATION_CONFIG_TEXT(_DAVIS_PORT), "DAVIS_PORT_SENSOR_BUS"),
              "station_config.h: _DAVIS_PORT DAVIS_PORT_SENSOR_BUS needs the sensor bus free: undefine _MODBUS_RTU");
#endif
#undef STATION_CONFIG_TEXT
#undef STATION_CONFIG_TEXT_
// The SSID is a key of its own and must not be part of this text.
static_assert(station_config_check::is_callsign(_CALL),
              "station_config.h: _CALL must be 1 to 6 upper-case letters or digits");
// AX.25 gives the SSID four bits, hence 15 as the highest.
static_assert(_SSID >= 0 && _SSID <= 15, "station_config.h: _SSID must be 0..15");
// With 4916.72 both the double and its float copy round to 491672, so both prints read 49 degrees
// 16.72 minutes.
static_assert(station_config_check::is_coordinate(_LAT, 90),
              "station_config.h: _LAT must be ddmm.mm with degrees 0..90 and minutes below 60");
// 01925.38 rounds to 192538: 19 degrees 25.38 minutes. The hemisphere letter carries the sign, so
// a negative value is refused.
static_assert(station_config_check::is_coordinate(_LON, 180),
              "station_config.h: _LON must be dddmm.mm with degrees 0..180 and minutes below 60");
// Upper case only; 'n' or 's' stops the build.
static_assert(_LATNS == 'N' || _LATNS == 'S', "station_config.h: _LATNS must be 'N' or 'S'");
static_assert(_LONWE == 'E' || _LONWE == 'W', "station_config.h: _LONWE must be 'E' or 'W'");
// Each key is a single character constant in single quotes; a string in double quotes does not
// convert to char and fails to compile.
static_assert(station_config_check::is_printable(_SYMBOL_F) && station_config_check::is_printable(_SYMBOL_S),
              "station_config.h: _SYMBOL_F and _SYMBOL_S must be printable characters");
// The length counts bytes. An empty comment is allowed.
static_assert(station_config_check::text_length(_COMMENT) <= 138,
              "station_config.h: _COMMENT must be at most 138 characters (the beacon fills 160 bytes)");
static_assert(station_config_check::is_printable_text(_COMMENT),
              "station_config.h: _COMMENT must be printable ASCII");
// The scheduler holds its intervals and run counters in uint8_t, so 256 would turn into 0 there.
static_assert(_BCN_INTERVAL >= 1 && _BCN_INTERVAL <= 255, "station_config.h: _BCN_INTERVAL must be 1..255");
static_assert(_WX_INTERVAL >= 1 && _WX_INTERVAL <= 255, "station_config.h: _WX_INTERVAL must be 1..255");
// The largest value gives 1310 x 50 = 65500 ms, which fits 16 bits; 1311 would give 65550 and
// exceed 65535.
static_assert(_DELAY_BASE >= 0 && _DELAY_BASE <= 1310,
              "station_config.h: _DELAY_BASE must be 0..1310 (units of 50 ms, 16-bit milliseconds)");
// Whole seconds are required because a fraction such as 2.5 would pass the range comparison. 0 is
// valid in every mode.
static_assert(station_config_check::is_whole_number(_DIGI_VISCOUS_DELAY) && _DIGI_VISCOUS_DELAY >= 0 &&
                  _DIGI_VISCOUS_DELAY <= 255,
              "station_config.h: _DIGI_VISCOUS_DELAY must be whole seconds, 0..255");
// 0 is a setting of its own here, not an error, so the lower bound includes it.
static_assert(station_config_check::is_whole_number(_DIGI_DUPE_SECONDS) && _DIGI_DUPE_SECONDS >= 0 &&
                  _DIGI_DUPE_SECONDS <= 120,
              "station_config.h: _DIGI_DUPE_SECONDS must be whole seconds, 0..120 (0: no duplicate memory)");
// Checked under both path rules, although only DIGI_PATH_FILL_IN uses the number. 0 is refused, so
// this key cannot serve to switch repeating off.
static_assert(station_config_check::is_whole_number(_DIGI_MAX_HOPS) && _DIGI_MAX_HOPS >= 1 && _DIGI_MAX_HOPS <= 7,
              "station_config.h: _DIGI_MAX_HOPS must be 1..7");
// The two keys state one fact twice (100 ticks x 10 ms = 1 s) and accept a single value each: they
// are not for tuning.
static_assert(SYSTICK_TICKS_PER_SECONDS == 100 && SYSTICK_TICKS_PERIOD == 10,
              "station_config.h: the time base runs at 100 ticks a second, 10 ms a tick");
// The limits in the message come from is_usart_speed at 24 MHz: 24000000 / 65535 + 1 = 367 and
// 24000000 / 16 = 1500000. If the clock there changes, both messages with these numbers must
// follow.
static_assert(station_config_check::is_usart_speed(_SERIAL_BAUDRATE),
              "station_config.h: _SERIAL_BAUDRATE must be 367..1500000 bit/s");
// Uses the same divisor range as the host port, and applies whether the port serves Modbus or the
// Davis console.
static_assert(station_config_check::is_usart_speed(_RTU_SLAVE_SPEED),
              "station_config.h: _RTU_SLAVE_SPEED must be 367..1500000 bit/s");
// The key is a code, not a count: 3 selects half a stop bit and 4 selects one and a half.
static_assert(_RTU_SLAVE_STOP_BITS >= 1 && _RTU_SLAVE_STOP_BITS <= 4,
              "station_config.h: _RTU_SLAVE_STOP_BITS must be 1..4");
// Zero pulses per unit of wind speed would leave no scale to convert with; 255 is the largest
// value of an unsigned byte.
static_assert(_ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED > 0 &&
                  _ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED <= 255,
              "station_config.h: _ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED must be 1..255");
// The four blocks are checked even when _MODBUS_RTU is undefined, so an unused block still needs
// valid values. Each has its own assertion so that the message names the block at fault.
static_assert(station_config_check::is_modbus_block(_RTU_SLAVE_ID_1, _RTU_SLAVE_FUNC_1, _RTU_SLAVE_ADDR_1,
                                                    _RTU_SLAVE_LENGHT_1),
              "station_config.h: Modbus block 1 needs slave 1..247, function 3 or 4, 1..8 registers");
static_assert(station_config_check::is_modbus_block(_RTU_SLAVE_ID_2, _RTU_SLAVE_FUNC_2, _RTU_SLAVE_ADDR_2,
                                                    _RTU_SLAVE_LENGHT_2),
              "station_config.h: Modbus block 2 needs slave 1..247, function 3 or 4, 1..8 registers");
static_assert(station_config_check::is_modbus_block(_RTU_SLAVE_ID_3, _RTU_SLAVE_FUNC_3, _RTU_SLAVE_ADDR_3,
                                                    _RTU_SLAVE_LENGHT_3),
              "station_config.h: Modbus block 3 needs slave 1..247, function 3 or 4, 1..8 registers");
static_assert(station_config_check::is_modbus_block(_RTU_SLAVE_ID_4, _RTU_SLAVE_FUNC_4, _RTU_SLAVE_ADDR_4,
                                                    _RTU_SLAVE_LENGHT_4),
              "station_config.h: Modbus block 4 needs slave 1..247, function 3 or 4, 1..8 registers");
// is_modbus_scaling does not receive D, so the zero divisor is caught here, with a message of its
// own. Negative divisors are allowed.
static_assert(_RTU_SLAVE_SCALING_D_1 != 0 && _RTU_SLAVE_SCALING_D_2 != 0 && _RTU_SLAVE_SCALING_D_3 != 0 &&
                  _RTU_SLAVE_SCALING_D_4 != 0,
              "station_config.h: the Modbus scaling divisors _RTU_SLAVE_SCALING_D_1..4 must not be 0");
// The block number is pasted onto the key names, so n must be a plain digit. The whole-number
// tests matter because is_modbus_scaling takes long long: a coefficient of 0.5 would convert to 0
// and pass.
#define STATION_CONFIG_SCALING_OK(n)                                                                              \
  (station_config_check::is_whole_number(_RTU_SLAVE_SCALING_A_##n) &&                                            \
   station_config_check::is_whole_number(_RTU_SLAVE_SCALING_B_##n) &&                                            \
   station_config_check::is_whole_number(_RTU_SLAVE_SCALING_C_##n) &&                                            \
   station_config_check::is_whole_number(_RTU_SLAVE_SCALING_D_##n) &&                                            \
   station_config_check::is_modbus_scaling(_RTU_SLAVE_SCALING_A_##n, _RTU_SLAVE_SCALING_B_##n,                    \
                                           _RTU_SLAVE_SCALING_C_##n) &&                                           \
   _RTU_SLAVE_SCALING_D_##n >= INT32_MIN && _RTU_SLAVE_SCALING_D_##n <= INT32_MAX)
// With A = 0, B = 1, C = 0, as configured, the largest sum is 65535, far below the limit. The
// limit in the message is INT64_MAX / 10 and must follow any change to the budget in
// is_modbus_scaling.
static_assert(STATION_CONFIG_SCALING_OK(1) && STATION_CONFIG_SCALING_OK(2) && STATION_CONFIG_SCALING_OK(3) &&
                  STATION_CONFIG_SCALING_OK(4),
              "station_config.h: the Modbus scaling keys _RTU_SLAVE_SCALING_A..D_1..4 must be whole numbers of 32 "
              "bits with |A| x 65535^2 + |B| x 65535 + |C| at most 922337203685477580 (no register value may "
              "overflow the scaling)");
#undef STATION_CONFIG_SCALING_OK
// Sources count from 1, like the suffixes of the block keys, so 0 does not mean "no source". Both
// may name the same block.
static_assert(_RTU_SLAVE_WIND_SPEED_SOURCE >= 1 && _RTU_SLAVE_WIND_SPEED_SOURCE <= 4 &&
                  _RTU_SLAVE_WIND_DIRECTION_SORUCE >= 1 && _RTU_SLAVE_WIND_DIRECTION_SORUCE <= 4,
              "station_config.h: the Modbus wind sources must name block 1..4");
// The length test is needed because is_printable_text accepts an empty string.
static_assert(station_config_check::text_length(SW_VER) >= 1 && station_config_check::is_printable_text(SW_VER),
              "station_config.h: SW_VER must be printable text");
// Digits only: a date written with separators, such as "30.09.20", has eight characters but still
// fails.
static_assert(station_config_check::is_date_ddmmyyyy(SW_DATE), "station_config.h: SW_DATE must be ddmmyyyy");
