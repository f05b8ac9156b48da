// The station's radio side on the virtual board for the fuzz harnesses: its
// bring-up per input, the radio's transmit audio decoded, and the checks
// they share. A failed check is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LedConfig.h"
#include "TimerConfig.h"
#include "aprs/afsk_modulator.h"
#include "aprs/digi.h"
#include "aprs/digi_dupe.h"
#include "board_pins.h"
#include "delay.h"
#include "fuzz/fuzz_script.h"
#include "it_handlers.h"
#include "main.h"
#include "devices/radio_tx.h"
#include "station_config.h"
#include "stm32f100.h"
#include "support/strict_hdlc.h"
#include "support/tx_queue.h"
#include "vm/board.h"

// A frame with its FCS, as heard: the FCS (low byte first) is that of the bytes before it.
inline bool fuzz_fcs_good(const std::vector<uint8_t>& raw) {
  if (raw.size() < 3) {
    return false;
  }
  const std::vector<uint8_t> body(raw.begin(), raw.end() - 2);
  const uint16_t fcs = test_fcs(body);
  return raw[raw.size() - 2] == (fcs & 0xFF) && raw[raw.size() - 1] == (fcs >> 8);
}

// An AX.25 UI frame without FCS as the station passes it on: destination
// and source, then up to eight repeaters while the address before has its
// extension bit clear (the destination's is not looked at), control 0x03,
// PID 0xF0.
inline bool fuzz_is_ui_frame(const std::vector<uint8_t>& f) {
  constexpr size_t ADDR = 7, MAX_ADDRS = 10;
  size_t addrs = 2;
  if (addrs * ADDR > f.size()) {
    return false;
  }
  while ((f[addrs * ADDR - 1] & 0x01) == 0 && addrs < MAX_ADDRS) {
    if ((addrs + 1) * ADDR > f.size()) {
      return false;
    }
    ++addrs;
  }
  const size_t ctrl = addrs * ADDR;
  return ctrl + 2 <= f.size() && f[ctrl] == 0x03 && f[ctrl + 1] == 0xF0;
}

// The frame in the mailbox (FCS included) without its FCS, which must be
// good, and which must have the form of a UI frame.
inline std::vector<uint8_t> fuzz_checked_heard_frame(const uint8_t* raw, int16_t raw_len) {
  fuzz_require(raw_len >= 3, "a heard frame shorter than its FCS");
  const std::vector<uint8_t> frame(raw, raw + raw_len);
  fuzz_require(fuzz_fcs_good(frame), "a heard frame with a bad FCS");
  std::vector<uint8_t> body(frame.begin(), frame.end() - 2);
  fuzz_require(fuzz_is_ui_frame(body), "a heard frame that is no UI frame");
  return body;
}

// A frame as the station sends it to the host: FEND, command 0x00 (data,
// port 0), the frame with FEND and FESC escaped, FEND.
inline std::vector<uint8_t> fuzz_kiss_data_frame(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> k{0xC0, 0x00};
  for (uint8_t b : frame) {
    if (b == 0xC0 || b == 0xDB) {
      k.push_back(0xDB);
      k.push_back(b == 0xC0 ? 0xDC : 0xDD);
    } else {
      k.push_back(b);
    }
  }
  k.push_back(0xC0);
  return k;
}

// The digipeater in `mode` with nothing held: it has no set-up operation,
// so its settings and state are set as its own tests do.
inline void fuzz_digi_as_at_reset(digi_mode_t mode, uint8_t viscous_delay_sec) {
  digi_mode = mode;
  digi_viscous_delay_sec = viscous_delay_sec;
  digi_viscous_counter_sec = 0;
  digi_msg_len = 0;
  digi_dupe_clear();
  after_tx_lock = 0;
}

// The start-up's own steps for the radio side, on a board just powered on
// (every input starts at the same virtual time, with no deadline set):
// clocks, tick, the preset transmit delay, both serial ports, LEDs, modem
// and link layer with the hook, the interrupt priorities and the timers.
// With `sampling` false the sampling timer is stopped again, for harnesses
// whose input does not come through the ADC.
inline void fuzz_radio_side_bring_up(bool sampling) {
  fuzz_board_bring_up();
  delay_set(_DELAY_BASE, 0);
  fuzz_serial_ports_init();
  led_init();
  main_modem_init();
  it_handlers_set_priorities();
  main_modem_start();
  TimerConfig();
  if (!sampling) {
    TIM7->CR1 &= ~TIM_CR1_CEN;
  }
}

// The radio, and the frame of each of its transmissions decoded from the
// audio by the strict deframer: one whole frame per transmission. Every
// transmission starts with FUZZ_PREAMBLE_FLAGS flags instead of the
// station's 60: the modulator takes the same path through a preamble of any
// length, and 60 flags would be most of the work of a frame.
constexpr uint16_t FUZZ_PREAMBLE_FLAGS = 4;
static_assert(FUZZ_PREAMBLE_FLAGS < AFSK_PREAMBLE_FLAGS);

class FuzzRadio {
 public:
  FuzzRadio()
      : short_preamble_(vm::board().gpio(board_pin(BOARD_PTT).port).on_change([](int pin, bool level, vm::cycles_t) {
          const board_pin_t& ptt = board_pin(BOARD_PTT);
          if (pin == ptt.pin && level == (ptt.active == BOARD_ACTIVE_HIGH) &&
              main_afsk.preamble_len > FUZZ_PREAMBLE_FLAGS) {
            main_afsk.preamble_len = FUZZ_PREAMBLE_FLAGS;  // keyed just now by afsk_txStart
          }
        })) {}

  std::vector<std::vector<uint8_t>> frames_on_air() const {
    std::vector<std::vector<uint8_t>> frames;
    for (const sim::TxBurst& burst : radio_.bursts()) {
      int broken = 0;
      std::vector<std::vector<uint8_t>> air = strict_hdlc_frames(sim::radio_tx_line_bits(burst), &broken);
      fuzz_require(broken == 0 && air.size() == 1, "a transmission that is not one whole frame");
      frames.push_back(std::move(air[0]));
    }
    return frames;
  }

 private:
  const sim::RadioTx radio_;
  const vm::Subscription short_preamble_;
};
