// The station's receive path alone on the virtual board: the start-up's own
// steps for the clocks, the tick, the LEDs, the modem and link layer (with the
// hook) and the interrupt priorities, then the sampling timer. Used by
// velmora-decode and by tests that need the real sampling interrupt without
// the rest of the station.
#pragma once

#include "vm/audio.h"

// Powers the board on and starts sampling with `audio` at the radio input
// (null: a silent input).
void rx_board_start(vm::AudioSource* audio);
