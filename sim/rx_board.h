// The station's receive path alone on the virtual board: the start-up steps
// that bring up the tick, the carrier LED, the audio pins, the ADC, the modem
// and the link layer (with the hook), then the sampling timer. Used by
// velmora-decode and by tests that need the real sampling interrupt without
// the rest of the station.
#pragma once

namespace sim {

// Powers the board on and starts sampling whatever the radio input has
// connected (see StationDevices::radio_in).
void rx_board_start();

}  // namespace sim
