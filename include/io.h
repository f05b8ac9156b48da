// Open-collector output, the toggled output for an external watchdog and the
// weather-to-host button.
#pragma once

#include <cstdint>

#include "board_pins.h"

void io_oc_init();
// Drives the pin to its active level: the open-collector stage conducts
// (output low).
void io_oc_output_low();

// Inverted once before the loop and after each on-air weather report.
inline void io_pa12_invert() { board_pin_toggle(board_pin(BOARD_WATCHDOG_TOGGLE)); }

// 1 from a press until the button is released: one report per press.
extern uint8_t button_inhibit;
// While the button is held: sends one weather frame to the host per press,
// unless the station is transmitting (that press is lost).
void button_held();
// Main loop, every pass; the pin is read inline, so an idle pass costs no
// call.
inline void button_weather_to_host() {
  if (board_pin_active(board_pin(BOARD_WX_BUTTON))) {
    button_held();
  } else {
    button_inhibit = 0;
  }
}
