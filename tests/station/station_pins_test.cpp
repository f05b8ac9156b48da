// The booted station's pins against the board's pin table.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "support/station_startup.h"
#include "board_pins.h"
#include "station_devices.h"
#include "support/board_pin_probe.h"
#include "vm/runner.h"

namespace {

// Pins of drivers the station does not run yet: still in their reset mode.
// A driver that comes takes its pins off this list.
constexpr board_function_t NOT_SET_UP_YET[] = {BOARD_ANEMOMETER, BOARD_VANE};
constexpr uint32_t RESET_MODE = FLOATING_INPUT;

TEST(StationPins, StartUpLeavesEveryPinInItsTableMode) {
  // With the sensors there: a DHT22 that does not answer leaves its pin an input.
  sim::StationDevices devices;
  run_through_startup();
  for (const board_pin_t& p : board_pins) {
    SCOPED_TRACE(testing::Message() << "P" << p.port << static_cast<int>(p.pin));
    const bool pending = std::find(std::begin(NOT_SET_UP_YET), std::end(NOT_SET_UP_YET), p.function) !=
                         std::end(NOT_SET_UP_YET);
    EXPECT_EQ(board_pin_mode_field(p.function), pending ? RESET_MODE : p.mode);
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
