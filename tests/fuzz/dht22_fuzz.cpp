// The DHT22 exchange against a part whose answer the fuzz input writes as
// pulse widths on PC4: after the station's start signal the line is held low
// and released in turn for the scripted durations, so the firmware's EXTI4
// handler times every falling edge on the 5 us tick and the loop's DHT22 step
// decodes and publishes them, as on the station.
//
// The script: one byte per pulse, (byte + 1) us, low first; the answer of a
// real part is 80, 80, then 50 and 26 or 70 for each of the 40 bits, and a
// last 50.
//
// Checked: the exchange ends, published or timed out, within its bound; a
// record published at full quality holds the values of the 40 bits the
// pulses carry, whose checksum is good, and they are in the part's range
// (0..100 %RH, -40..80 degC). Bits whose timing lies within a tick of the
// decision threshold, edges within a tick of the moment the handler is
// armed, and glitches shorter than 10 us could go either way: such answers
// are checked for the range only.
#include <vector>

#include "board_pins.h"
#include "devices/dht22.h"
#include "drivers/_dht22.h"
#include "fuzz/fuzz_script.h"
#include "main.h"
#include "rte_wx.h"
#include "devices/weather.h"
#include "wx_handler.h"

namespace {

constexpr size_t LONGEST_INPUT = 100;
constexpr uint64_t RESPONSE_WAIT_US = 30;  // the model's, from the start signal's end
// The start signal, then at most 100 pulses of 256 us, the 200 us time-out
// and a tick.
constexpr vm::cycles_t EXCHANGE_BOUND = vm::ms(2 + 26 + 1 + 10);

// Where the pulses leave no doubt, the five bytes they carry; false when an
// edge or a bit lies too close to one of the firmware's time limits to say,
// a pulse is a glitch, or the pulses do not carry 41 edges in time.
constexpr uint64_t SHORTEST_CLEAR_PULSE_US = 10;

bool bytes_carried(const std::vector<uint64_t>& us, uint8_t (&bytes)[DHT22_BYTES]) {
  // Falling edges: the start of every low pulse but the first, which the
  // firmware sees as the level of its response check 60 us after the start
  // signal; the edge handler is armed a few microseconds after that.
  constexpr uint64_t ARMED_FROM = 55, ARMED_BY = 80;
  std::vector<uint64_t> edges;
  uint64_t t = RESPONSE_WAIT_US;
  for (size_t i = 0; i < us.size(); ++i) {
    if (us[i] < SHORTEST_CLEAR_PULSE_US && edges.size() <= DHT22_EDGES) {
      return false;  // a glitch: its edges may come too close together to be told apart
    }
    if (i % 2 == 0 && i > 0) {
      if (t >= ARMED_FROM && t <= ARMED_BY) {
        return false;
      }
      if (t > ARMED_BY) {
        edges.push_back(t);
      }
    }
    t += us[i];
  }
  if (edges.size() < DHT22_EDGES) {
    return false;
  }
  for (uint8_t k = 0; k < DHT22_BYTES; ++k) {
    bytes[k] = 0;
    for (uint8_t i = 1; i <= 8; ++i) {
      const uint64_t period = edges[8 * k + i] - edges[8 * k + i - 1];
      if (period >= 95 && period <= 110) {
        return false;
      }
      bytes[k] = static_cast<uint8_t>(bytes[k] << 1 | (period > 100 ? 1 : 0));
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LONGEST_INPUT) {
    return -1;
  }
  std::vector<uint64_t> us;
  std::vector<vm::cycles_t> pulses;
  for (size_t i = 0; i < size; ++i) {
    us.push_back(data[i] + 1u);
    pulses.push_back(vm::us(us.back()));
  }

  fuzz_board_bring_up();
  static sim::Weather weather;
  static sim::Dht22 part{weather, board_pin(BOARD_SENSOR_SUPPLY_1).port, board_pin(BOARD_SENSOR_SUPPLY_1).pin};
  const board_pin_t& supply = board_pin(BOARD_SENSOR_SUPPLY_1);
  board_pin_configure(supply);
  board_pin_write(supply, false);  // the part starts afresh
  board_pin_write(supply, true);
  part.script(pulses.empty() ? std::vector<vm::cycles_t>{vm::us(300)} : pulses);
  main_weather_drivers_init();
  rte_wx_dht_valid = dht22Values{};

  fuzz_deadline(vm::now() + EXCHANGE_BOUND);
  do {
    wx_pool_sensors();
    vm::wait();
  } while (dht22State != DHT22_STATE_DONE && dht22State != DHT22_STATE_TIMEOUT);
  wx_pool_sensors();  // a time-out is published on the next pass
  vm::set_stop(vm::NEVER, nullptr);

  if (dht22State == DHT22_STATE_TIMEOUT) {
    fuzz_require(rte_wx_dht_valid.qf == DHT22_QF_UNAVALIABLE, "a timed-out exchange published as a reading");
    return 0;
  }
  if (rte_wx_dht_valid.qf != DHT22_QF_FULL) {
    return 0;
  }
  const auto temperature = static_cast<int16_t>(rte_wx_dht_valid.scaledTemperature);
  fuzz_require(rte_wx_dht_valid.humidity <= 100 && temperature >= -400 && temperature <= 800,
               "a reading outside the part's range at full quality");
  uint8_t b[DHT22_BYTES];
  if (bytes_carried(us, b)) {
    fuzz_require(static_cast<uint8_t>(b[0] + b[1] + b[2] + b[3]) == b[4], "a bad checksum published at full quality");
    const auto magnitude = static_cast<int16_t>((b[2] & 0x7F) << 8 | b[3]);
    fuzz_require(rte_wx_dht_valid.humidity == (b[0] << 8 | b[1]) / 10 &&
                     temperature == ((b[2] & 0x80) != 0 ? -magnitude : magnitude),
                 "published values that are not the answer's");
  }
  return 0;
}
