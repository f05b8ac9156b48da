/*
 * Plays the one-wire part as a state machine driven by edges and timers. on_line sees the chip's
 * output pin, recognises resets by their length and schedules one pending action per slot; on_due
 * carries it out, sampling a written bit or counting a read one. Full bytes go to end_byte, which
 * moves step_ from ROM command to function command to reading. The chip's and the part's pulls are
 * kept apart in chip_low_ and part_low_ and merged by drive_input.
 */
#include "devices/ds18b20.h"

#include <cmath>

#include "board_pins.h"
#include "vm/board.h"

namespace sim {
namespace {

constexpr const board_pin_t& OUT = board_pin(BOARD_ONEWIRE_OUT);
constexpr const board_pin_t& IN = board_pin(BOARD_ONEWIRE_IN);

// Data sheet timing: a reset pulse is at least 480 us (shorter than that and
// longer than a slot is still taken as one here); the presence pulse comes
// 15..60 us after the release and lasts 60..240 us; the part samples or
// drives a slot 15..60 us after its falling edge.
constexpr vm::cycles_t RESET_MIN = vm::us(400);
constexpr vm::cycles_t PRESENCE_WAIT = vm::us(30);
constexpr vm::cycles_t PRESENCE_LENGTH = vm::us(120);
constexpr vm::cycles_t SLOT_SAMPLE = vm::us(30);
constexpr vm::cycles_t SLOT_HOLD = vm::us(30);

constexpr uint8_t SKIP_ROM = 0xCC;
constexpr uint8_t CONVERT_T = 0x44;
constexpr uint8_t READ_SCRATCHPAD = 0xBE;
constexpr uint8_t TH = 0x4B, TL = 0x46, CONFIG_12_BIT = 0x7F;

uint8_t crc8(const uint8_t* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) {
      // The lowest bit is shifted out first, so the polynomial is applied in its bit-reversed
      // form.
      crc = (crc & 1u) != 0 ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
    }
  }
  return crc;
}

}  // namespace

Ds18b20::Ds18b20(const Weather& weather, char supply_port, int supply_pin)
    : SensorModel("ds18b20", supply_port, supply_pin, {"absent", "stuck-low", "crc", "power-on-85"}, {"stuck-low"}),
      weather_(weather),
      port_(vm::board().gpio(OUT.port)),
      out_pin_(OUT.pin),
      in_pin_(IN.pin) {
  static_assert(OUT.port == IN.port);
  line_watch_ = port_.on_change([this](int pin, bool level, vm::cycles_t at) {
    if (pin == out_pin_) {
      on_line(level, at);
    }
  });
  // on_change reports changes from here on, so the level the pin already has is read once.
  chip_low_ = !port_.level(out_pin_);
  drive_input();
}

Ds18b20::~Ds18b20() { port_.release(in_pin_); }

// A part with the "stuck-low" fault still counts as answering; drive_input alone keeps its line
// low.
bool Ds18b20::answering() const {
  const std::string& f = fault().name;
  return powered() && f != "absent";
}

void Ds18b20::drive_input() {
  const bool stuck = powered() && fault().name == "stuck-low";
  // The input reads high only if nobody pulls; one low source is enough to win.
  port_.drive(in_pin_, !(chip_low_ || part_low_ || stuck));
}

void Ds18b20::pull(bool low) {
  part_low_ = low;
  drive_input();
}

void Ds18b20::on_power(bool on) {
  (void)on;
  // Power-on: the scratchpad holds 85 degC until the first conversion.
  raw_ = POWER_ON_RAW;
  step_ = Step::Command;
  action_ = Action::None;
  schedule(vm::NEVER);
  part_low_ = false;
  drive_input();
}

std::vector<uint8_t> Ds18b20::scratchpad() const {
  if (scripted_) {
    return {scripted_->scratchpad.begin(), scripted_->scratchpad.end()};
  }
  const uint16_t raw = fault().name == "power-on-85" ? POWER_ON_RAW : raw_;
  // The temperature goes low byte first: 25 degC is 400 sixteenths, 0x0190, sent as 0x90 0x01.
  std::vector<uint8_t> s{static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8), TH, TL, CONFIG_12_BIT,
                         0xFF, static_cast<uint8_t>(0x10 - (raw & 0x0F)), 0x10};
  s.push_back(crc8(s.data(), s.size()));
  if (fault().name == "crc") {
    // Changed after the CRC was computed, so the data bytes stay correct and only the check fails.
    s.back() = static_cast<uint8_t>(s.back() ^ 0x5A);
  }
  return s;
}

void Ds18b20::on_line(bool high, vm::cycles_t at) {
  chip_low_ = !high;
  // Done before the check below, because the chip must read back its own level even with no part
  // answering.
  drive_input();
  if (!answering()) {
    return;
  }
  if (!high) {
    fell_at_ = at;
    if (step_ == Step::Read) {
      const bool one = out_at_ < out_.size() && ((out_[out_at_] >> bit_) & 1u) != 0;
      // For a zero the part keeps the line low past the chip's own short pulse; for a one it
      // leaves the line alone. Both count the slot in on_due.
      if (!one) {
        pull(true);
        action_ = Action::ReleaseBit;
        schedule(at + SLOT_HOLD);
      } else {
        action_ = Action::SampleBit;  // nothing to drive; count the slot
        schedule(at + SLOT_SAMPLE);
      }
    } else {
      action_ = Action::SampleBit;
      schedule(at + SLOT_SAMPLE);
    }
    return;
  }
  if (at - fell_at_ >= RESET_MIN) {
    // A reset: whatever was going on ends; presence after the release.
    step_ = Step::Command;
    // The fall that began the reset was also sampled as a slot, so the partial byte is thrown away
    // here.
    byte_ = 0;
    bit_ = 0;
    pull(false);
    const bool presence = !scripted_ || scripted_->presence;
    action_ = presence ? Action::PresenceStart : Action::None;
    schedule(presence ? at + PRESENCE_WAIT : vm::NEVER);
  }
}

void Ds18b20::end_byte() {
  const uint8_t b = byte_;
  byte_ = 0;
  bit_ = 0;
  if (step_ == Step::Command) {
    // After any other byte the part keeps waiting for Skip ROM.
    step_ = b == SKIP_ROM ? Step::Function : Step::Command;
  } else if (step_ == Step::Function) {
    if (b == CONVERT_T) {
      // Conversion is instant and rounds to sixteenths in two's complement: 21.5 degC gives 344
      // (0x0158), -10.5 degC gives -168 (0xFF58).
      raw_ = static_cast<uint16_t>(static_cast<int16_t>(std::lround(weather_.now().temperature_c * 16.0)));
      ++conversions_;
      step_ = Step::Command;
    } else if (b == READ_SCRATCHPAD) {
      // A copy taken now, so the bytes and their CRC stay consistent during the whole read.
      out_ = scratchpad();
      out_at_ = 0;
      step_ = Step::Read;
    } else {
      step_ = Step::Command;
    }
  }
}

void Ds18b20::on_due(vm::cycles_t at) {
  (void)at;
  const Action a = action_;
  // Cleared first, because a case below may set the follow-up action.
  action_ = Action::None;
  switch (a) {
    case Action::PresenceStart:
      ++presences_;
      pull(true);
      action_ = Action::PresenceEnd;
      schedule(vm::now() + PRESENCE_LENGTH);
      return;
    case Action::PresenceEnd:
      pull(false);
      return;
    case Action::ReleaseBit:
      // Releasing a zero also ends its slot, so the bit is counted by the next case.
      pull(false);
      [[fallthrough]];
    case Action::SampleBit:
      if (step_ == Step::Read) {
        if (++bit_ == 8) {
          bit_ = 0;
          if (++out_at_ >= out_.size()) {
            // After the last byte the part drives nothing more and waits for a command again.
            step_ = Step::Command;
          }
        }
      } else {
        // At the sampling moment a line the chip has already released means one, and one still
        // held low means zero. Bits arrive lowest first.
        if (chip_low_ == false) {
          byte_ = static_cast<uint8_t>(byte_ | (1u << bit_));
        }
        if (++bit_ == 8) {
          end_byte();
        }
      }
      return;
    case Action::None:
      return;
  }
}

}  // namespace sim
