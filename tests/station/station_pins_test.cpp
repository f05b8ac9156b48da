// The booted station's pins against the board's pin table.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "board_pins.h"
#include "support/board_pin_probe.h"
#include "vm/runner.h"

namespace {

// Pins of drivers the station does not run yet: still in their reset mode.
// A driver that comes takes its pins off this list.
constexpr board_function_t NOT_SET_UP_YET[] = {
    BOARD_ONEWIRE_OUT, BOARD_ONEWIRE_IN,      BOARD_I2C_SCL, BOARD_I2C_SDA, BOARD_DHT22,
    BOARD_SENSOR_SUPPLY_1, BOARD_SENSOR_SUPPLY_2,
};
constexpr uint32_t RESET_MODE = FLOATING_INPUT;

TEST(StationPins, StartUpLeavesEveryPinInItsTableMode) {
  vm::Station::get().run_for(vm::ms(50));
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
  vm::Station::get().run_for(vm::ms(50));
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
