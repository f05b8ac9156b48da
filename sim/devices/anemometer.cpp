/*
 * Simulates the two wind signals in different ways. Speed pulses are real pin edges: on_due plays
 * the queue edges_ and, once it runs dry, has queue_pulse fill it with the next step at the speed
 * of that moment. The vane's wave is never played; TIM3 asks vane_edges for a count, worked out
 * from the time since the last change of frequency.
 */
#include "devices/anemometer.h"

#include <cmath>

#include "board_pins.h"
#include "drivers/analog_anemometer.h"
#include "main.h"
#include "station_config.h"
#include "vm/board.h"
#include "vm/timer.h"

namespace sim {
namespace {
constexpr const board_pin_t& PULSES = board_pin(BOARD_ANEMOMETER);
// Pulses a second per m/s: the station's constant counts them in ten seconds.
constexpr double PULSE_HZ_PER_M_S = _ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED / 10.0;
constexpr vm::cycles_t CONTACT_CLOSED = vm::ms(10);
constexpr vm::cycles_t CALM_RECHECK = vm::ms(1000);

vm::GpioModel& pulse_port() { return vm::board().gpio(PULSES.port); }
}  // namespace

Anemometer::Anemometer() {
  pulse_port().drive(PULSES.pin, false);
  vm::tim3().connect_etr([this](vm::cycles_t at, bool falling) { return vane_edges(at, falling); });
  vane_since_ = vm::now();
  schedule(vm::now() + CALM_RECHECK);
}

Anemometer::~Anemometer() {
  // The callback captures this, so it must be disconnected before the object goes.
  vm::tim3().connect_etr({});
  pulse_port().release(PULSES.pin);
}

double Anemometer::vane_hz(double from_degrees) {
  const double percent =
      MAIN_VANE_LOWER_BOUNDARY + (MAIN_VANE_UPPER_BOUNDARY - MAIN_VANE_LOWER_BOUNDARY) * from_degrees / 360.0;
  return UF_MAXIMUM_FREQUENCY * percent / 100.0;
}

void Anemometer::vane_segment() {
  const vm::cycles_t t = vm::now();
  // Bank the edges of the old frequency first: vane_edges still needs the old vane_since_ and
  // vane_hz_now_.
  vane_edges_before_ = vane_edges(t, false);
  vane_since_ = t;
  vane_hz_now_ = vane_silent_ ? 0.0 : vane_hz(degrees_);
}

uint64_t Anemometer::vane_edges(vm::cycles_t at, bool falling) const {
  const double cycles = static_cast<double>(at - vane_since_) * vane_hz_now_ / vm::CORE_HZ;
  // Falling edges come half a cycle after rising ones: 2.5 cycles into a segment, 2 have risen and
  // 3 have fallen.
  return vane_edges_before_ + static_cast<uint64_t>(std::floor(cycles + (falling ? 0.5 : 0.0)));
}

void Anemometer::set_wind(double m_s, double from_degrees) {
  m_s_ = m_s;
  degrees_ = std::fmod(from_degrees, 360.0);
  vane_segment();
}

void Anemometer::set_vane_silent(bool silent) {
  vane_silent_ = silent;
  vane_segment();
}

double Anemometer::speed_at(vm::cycles_t at) const {
  const vm::cycles_t in_minute = at % GUST_PERIOD;
  // With a gust set, 65 s lies 5 s into the second minute and gusts; 5 s does not.
  const bool gusting =
      gust_m_s_ > 0.0 && at >= GUST_PERIOD && in_minute >= GUST_START && in_minute < GUST_START + GUST_LENGTH;
  return gusting ? gust_m_s_ : m_s_;
}

void Anemometer::queue_pulse(vm::cycles_t rise) {
  // The speed must be above zero here, as the period is divided by it; on_due checks that first.
  const double hz = speed_at(rise) * PULSE_HZ_PER_M_S;
  const auto period = static_cast<vm::cycles_t>(vm::CORE_HZ / hz);
  // In fast wind the contact closes for half the period, so pulses never merge.
  const vm::cycles_t closed = std::min(CONTACT_CLOSED, period / 2);
  edges_.emplace_back(rise, true);
  if (bounce_ && BOUNCE_AFTER + vm::ms(1) < closed) {
    edges_.emplace_back(rise + BOUNCE_AFTER / 2, false);
    edges_.emplace_back(rise + BOUNCE_AFTER, true);
  }
  edges_.emplace_back(rise + closed, false);
  edges_.emplace_back(rise + period, false);  // the next step: a marker, no change
}

void Anemometer::on_due(vm::cycles_t at) {
  while (!edges_.empty() && edges_.front().first <= at) {
    const auto [when, level] = edges_.front();
    edges_.pop_front();
    if (edges_.empty()) {
      break;  // the marker of the next step
    }
    if (level) {
      ++pulses_;
    }
    pulse_port().drive(PULSES.pin, level);
    (void)when;
  }
  if (edges_.empty()) {
    if (speed_at(at) * PULSE_HZ_PER_M_S <= 0.0) {
      // In calm there is no edge to wait for, so new wind is noticed within a second.
      schedule(at + CALM_RECHECK);
      return;
    }
    queue_pulse(at);
  }
  schedule(edges_.front().first);
}

}  // namespace sim
