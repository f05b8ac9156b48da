// The station's receive path alone on the virtual board: the start-up's own
// steps for the clocks, the tick, the LEDs, the modem and link layer (with the
// hook) and the interrupt priorities, then the sampling timer. Used by
// velmora-decode and by tests that need the real sampling interrupt without
// the rest of the station.
#pragma once

#include <string>

namespace sim {

// Powers the board on and starts sampling whatever the radio input has
// connected (see StationDevices::radio_in).
void rx_board_start();

// The main loop's receive work between runs of virtual time, for tests: a
// damaged frame in the mailbox repaired, then a frame in the mailbox taken
// (in TNC2 monitor format, into `tnc2`) and the mailbox freed. False when
// there was none.
[[nodiscard]] bool rx_board_take(std::string& tnc2);

}  // namespace sim
