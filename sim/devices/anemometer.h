// The cup anemometer and the frequency-output vane on the station's board:
// speed pulses on PB9 (the anemometer closes a contact once per step, with an
// optional contact bounce), and a square wave on PD2 whose frequency is the
// vane's direction (counted by TIM3 on ETR). Set in physical units: "wind
// 5.7 m/s from 270 degrees", with gusts.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "vm/vm.h"

namespace sim {

class Anemometer : public vm::Clocked {
 public:
  // A gust blows for ten seconds from three seconds into each minute of
  // virtual time, the first minute excepted.
  static constexpr vm::cycles_t GUST_PERIOD = vm::ms(60000);
  static constexpr vm::cycles_t GUST_START = vm::ms(3000);
  static constexpr vm::cycles_t GUST_LENGTH = vm::ms(10000);
  static constexpr vm::cycles_t BOUNCE_AFTER = vm::ms(4);     // a bounced contact closes again this soon

  // Wired to PB9 and TIM3's ETR while it exists; calm until set.
  Anemometer();
  ~Anemometer() override;
  // Mean wind speed and the bearing it blows from (0 = north, clockwise).
  void set_wind(double m_s, double from_degrees);
  // Gust speed (0: none), from the next minute of virtual time on.
  void set_gust(double m_s) { gust_m_s_ = m_s; }
  void set_bounce(bool on) { bounce_ = on; }
  // A vane with a broken output: no edges at all.
  void set_vane_silent(bool silent);
  // The vane's output frequency for a bearing, as the part is calibrated.
  static double vane_hz(double from_degrees);
  double speed_at(vm::cycles_t at) const;
  uint64_t pulses() const { return pulses_; }

  void on_due(vm::cycles_t at) override;

 private:
  void vane_segment();
  uint64_t vane_edges(vm::cycles_t at, bool falling) const;
  void queue_pulse(vm::cycles_t rise);
  double m_s_ = 0.0;
  double gust_m_s_ = 0.0;
  double degrees_ = 0.0;
  bool bounce_ = false;
  bool vane_silent_ = false;
  uint64_t pulses_ = 0;
  std::deque<std::pair<vm::cycles_t, bool>> edges_;  // pin changes to come
  // The vane's wave since its last change of frequency.
  vm::cycles_t vane_since_ = 0;
  uint64_t vane_edges_before_ = 0;
  double vane_hz_now_ = 0.0;
};

}  // namespace sim
