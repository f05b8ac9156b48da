// The booted station's pins against the board's pin table.
#include <gtest/gtest.h>

#include "support/station_startup.h"
#include "board_pins.h"
#include "devices/station_devices.h"
#include "support/board_pin_probe.h"
#include "vm/runner.h"

namespace {

TEST(StationPins, StartUpLeavesEveryPinInItsTableMode) {
  // With the sensors there: a DHT22 that does not answer leaves its pin an input.
  sim::StationDevices devices;
  run_through_startup();
  for (const board_pin_t& p : board_pins) {
    SCOPED_TRACE(testing::Message() << "P" << p.port << static_cast<int>(p.pin));
    EXPECT_EQ(board_pin_mode_field(p.function), p.mode);
  }
}

// At the end of start-up every output rests: transmitter released, RS-485
// driver in receive, LEDs off; the open collector conducts.
TEST(StationPins, OutputsRestAfterStartUp) {
  run_through_startup();
  struct Rest {
    board_function_t function;
    bool active;
  };
  const Rest rests[] = {{BOARD_PTT, false},       {BOARD_RS485_TE, false},      {BOARD_LED_UPPER, false},
                        {BOARD_LED_BOTTOM, false}, {BOARD_OPEN_COLLECTOR, true}};
  for (const Rest& r : rests) {
    const board_pin_t& p = board_pins[r.function];
    SCOPED_TRACE(testing::Message() << "P" << p.port << static_cast<int>(p.pin));
    EXPECT_EQ(board_pin_shows_active(r.function), r.active);
  }
}

}  // namespace
