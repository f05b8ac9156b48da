/*
 * Watches the data pin for the chip's start pulse and replays a timed list of level changes as the
 * answer. on_line measures the pulse and fills plan_, either from the weather or from a script;
 * on_due then applies one entry at a time and schedules the next. part_low_ tells the part's own
 * pulls from the chip's, as both show up on the same pin.
 */
#include "devices/dht22.h"

#include <algorithm>
#include <cmath>

#include "board_pins.h"
#include "vm/board.h"

namespace sim {
namespace {

constexpr const board_pin_t& PIN = board_pin(BOARD_DHT22);
constexpr vm::cycles_t START_MIN = vm::us(800);
constexpr vm::cycles_t RESPONSE_WAIT = vm::us(30);
constexpr vm::cycles_t RESPONSE_LOW = vm::us(80);
constexpr vm::cycles_t RESPONSE_HIGH = vm::us(80);
constexpr vm::cycles_t BIT_LOW = vm::us(50);
constexpr vm::cycles_t ZERO_HIGH = vm::us(26);
constexpr vm::cycles_t ONE_HIGH = vm::us(70);
constexpr int BITS = 40;

}  // namespace

Dht22::Dht22(const Weather& weather, char supply_port, int supply_pin)
    : SensorModel("dht22", supply_port, supply_pin, {"silent", "stop-after-N", "bad-checksum"}, {}),
      weather_(weather),
      port_(vm::board().gpio(PIN.port)),
      pin_(PIN.pin) {
  port_.drive(pin_, true);  // the pull-up
  line_watch_ = port_.on_change([this](int pin, bool level, vm::cycles_t at) {
    if (pin == pin_) {
      on_line(level, at);
    }
  });
}

Dht22::~Dht22() { port_.release(pin_); }

std::array<uint8_t, 5> Dht22::frame_for(const WeatherValues& v) {
  const long rh = std::lround(std::fmin(std::fmax(v.humidity_pct, 0.0), 100.0) * 10.0);
  const long t = std::lround(v.temperature_c * 10.0);
  // The temperature is sent as sign and magnitude, not two's complement: -5.3 degC gives t = -53,
  // magnitude 0x0035 and the bytes 0x80 0x35.
  const long magnitude = std::labs(t) & 0x7FFF;
  std::array<uint8_t, 5> b{static_cast<uint8_t>(rh >> 8), static_cast<uint8_t>(rh & 0xFF),
                           static_cast<uint8_t>((magnitude >> 8) | (t < 0 ? 0x80 : 0)),
                           static_cast<uint8_t>(magnitude & 0xFF), 0};
  b[4] = static_cast<uint8_t>(b[0] + b[1] + b[2] + b[3]);
  return b;
}

void Dht22::on_power(bool on) {
  (void)on;
  // A power change in either direction abandons a frame in progress and releases the line, so no
  // old level change is played afterwards.
  plan_.clear();
  next_ = 0;
  schedule(vm::NEVER);
  part_low_ = false;
  port_.drive(pin_, true);
}

void Dht22::on_line(bool high, vm::cycles_t at) {
  // A fall while part_low_ is set is the part's own and must not start a new measurement.
  if (!high && !part_low_) {
    chip_low_ = true;
    fell_at_ = at;
    return;
  }
  if (high && chip_low_) {
    chip_low_ = false;
    // A start pulse that is too short, comes without power or arrives during an answer is ignored.
    if (at - fell_at_ < START_MIN || !powered() || next_ < plan_.size()) {
      return;
    }
    if (!scripted_.empty()) {
      answer_scripted(at);
      return;
    }
    const FaultMode f = fault();
    if (f.name == "silent") {
      return;
    }
    std::array<uint8_t, 5> bytes = frame_for(weather_.now());
    if (f.name == "bad-checksum") {
      bytes[4] = static_cast<uint8_t>(bytes[4] + 1);
    }
    ++answers_;
    plan_.clear();
    next_ = 0;
    vm::cycles_t t = at + RESPONSE_WAIT;
    plan_.push_back({t, true});
    t += RESPONSE_LOW;
    plan_.push_back({t, false});
    t += RESPONSE_HIGH;
    const int bits = f.name == "stop-after" ? std::min(f.count, BITS) : BITS;
    for (int i = 0; i < bits; ++i) {
      plan_.push_back({t, true});
      t += BIT_LOW;
      plan_.push_back({t, false});
      // Bits go out highest first: i = 10 is bit 5 of bytes[1]. Only the length of the high phase
      // tells a one from a zero.
      const bool one = ((bytes[i / 8] >> (7 - i % 8)) & 1u) != 0;
      t += one ? ONE_HIGH : ZERO_HIGH;
    }
    // A part that stops early skips the closing low pulse; its last entry has already released the
    // line.
    if (bits == BITS) {
      plan_.push_back({t, true});
      t += BIT_LOW;
      plan_.push_back({t, false});
    }
    schedule(plan_.front().first);
  }
}

void Dht22::answer_scripted(vm::cycles_t start_end) {
  ++answers_;
  plan_.clear();
  next_ = 0;
  vm::cycles_t t = start_end + RESPONSE_WAIT;
  bool low = true;
  for (const vm::cycles_t d : scripted_) {
    plan_.push_back({t, low});
    t += d;
    low = !low;
  }
  // The script may end on either level, so the release is added in any case.
  plan_.push_back({t, false});
  schedule(plan_.front().first);
}

void Dht22::on_due(vm::cycles_t at) {
  (void)at;
  if (next_ >= plan_.size()) {
    return;
  }
  // Set before the pin is driven, because on_line consults it when the level changes.
  part_low_ = plan_[next_].second;
  ++next_;
  port_.drive(pin_, !part_low_);
  if (next_ < plan_.size()) {
    schedule(plan_[next_].first);
  }
}

}  // namespace sim
