// The one-wire driver's DS18B20 query against a part whose answers the fuzz
// input writes: the presence pulses and every bit of the scratchpad the part
// drives in the read slots, CRC byte included, through the split one-wire
// pins and the 5 us tick, as on the station.
//
// The script: the nine scratchpad bytes as the part sends them, then a byte
// whose bit 0 set leaves the resets without a presence pulse.
//
// Checked: the query ends within its bound; a temperature comes only from a
// scratchpad whose CRC is good and which is not all zeros or all ones; it
// is the scratchpad's reading (the raw value as a signed 16-bit count of
// 1/16 degC) and its quality factor matches that reading's range; a reading
// outside the part's range (-55..125 degC) never has full or degraded
// quality.
#include <array>

#include "board_pins.h"
#include "drivers/dallas.h"
#include "devices/ds18b20.h"
#include "fuzz/fuzz_script.h"
#include "main.h"
#include "devices/weather.h"
#include "support/sensor_bench.h"

namespace {

constexpr size_t LONGEST_INPUT = 16;
// The 950 ms conversion wait, the two resets and thirteen bytes of slots.
constexpr vm::cycles_t QUERY_BOUND = vm::ms(1100);

dallas_qf_t expected_qf(float t) {
  if (t < DALLAS_PLAUSIBLE_MIN || t > DALLAS_PLAUSIBLE_MAX) {
    return DALLAS_QF_NOT_AVALIABLE;
  }
  return t < TELEMETRY_MIN_DALLAS || t > TELEMETRY_MAX_DALLAS ? DALLAS_QF_DEGRADATED : DALLAS_QF_FULL;
}

bool all(const std::array<uint8_t, 9>& s, uint8_t value) {
  for (int i = 0; i < 7; ++i) {
    if (s[i] != value) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LONGEST_INPUT) {
    return -1;
  }
  FuzzScript script(data, size);
  sim::Ds18b20::Scripted answer{};
  for (uint8_t& b : answer.scratchpad) {
    b = script.byte();
  }
  answer.presence = (script.byte() & 1u) == 0;

  fuzz_board_bring_up();
  static sim::Weather weather;
  static sim::Ds18b20 part{weather, board_pin(BOARD_SENSOR_SUPPLY_2).port, board_pin(BOARD_SENSOR_SUPPLY_2).pin};
  part.script(answer);
  const board_pin_t& supply = board_pin(BOARD_SENSOR_SUPPLY_2);
  board_pin_configure(supply);
  board_pin_write(supply, false);  // the part starts from its power-on state
  board_pin_write(supply, true);
  main_weather_drivers_init();

  fuzz_deadline(vm::now() + QUERY_BOUND);
  dallas_qf_t qf = DALLAS_QF_UNKNOWN;
  const float t = dallas_measure(&qf);
  vm::set_stop(vm::NEVER, nullptr);

  const std::array<uint8_t, 9>& s = answer.scratchpad;
  if (t == DALLAS_INIT_VALUE) {
    fuzz_require(qf == DALLAS_QF_NOT_AVALIABLE, "a failed query without its quality factor");
    return 0;
  }
  fuzz_require(dallas_calculate_crc8(s.data(), 8) == s[8], "a temperature from a scratchpad with a bad CRC");
  fuzz_require(!all(s, 0x00) && !all(s, 0xFF), "a temperature from a dead or stuck bus");
  const float reading = static_cast<float>(static_cast<int16_t>(s[0] | s[1] << 8)) / 16.0f;
  if (reading >= -55.0f && reading <= 125.0f) {
    fuzz_require(t == reading, "a temperature that is not the scratchpad's reading");
    fuzz_require(qf == expected_qf(reading), "a quality factor that does not match the reading");
  } else {
    fuzz_require(qf == DALLAS_QF_NOT_AVALIABLE, "a reading outside the part's range taken as a temperature");
  }
  return 0;
}
