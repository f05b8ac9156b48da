// The station's receive path alone on the virtual board: the start-up's own
// steps for the clocks, the tick, the LEDs, the modem and link layer (with the
// hook) and the interrupt priorities, then the sampling timer. Used by
// velmora-decode and by tests that need the real sampling interrupt without
// the rest of the station.
#pragma once

namespace sim {

// Powers the board on and starts sampling whatever the radio input has
// connected (see StationDevices::radio_in).
void rx_board_start();

}  // namespace sim
