// The whole station hears: frames on the radio input reach the main loop's
// decoded-frame step, which counts them and clears the carrier.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/afsk_gen.h"
#include "aprs/ax25.h"
#include "main.h"
#include "support/board_pin_probe.h"
#include "devices/station_devices.h"
#include "vm/board.h"
#include "vm/runner.h"
#include "vm/timer.h"

namespace {

TEST(StationRx, CountsTwoFramesBackToBackAndShowsTheCarrier) {
  vm::Station& station = vm::Station::get();
  // Sampling starts at the end of start-up; the radio speaks after that.
  for (int i = 0; i < 1000 && !vm::tim7().running(); ++i) {
    station.run_for(vm::ms(10));
  }
  ASSERT_TRUE(vm::tim7().running());

  sim::StationDevices devices;
  int carrier_rises = 0;
  const vm::Subscription carrier =
      vm::board().gpio('C').on_change([&](int pin, bool level, vm::cycles_t) { carrier_rises += pin == 8 && level; });
  sim::afsk_gen::Burst burst;
  burst.frames = {sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL", 1}, {}, ">one"),
                  sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL", 2}, {{"WIDE2", 2}}, ">two")};
  sim::SampledAudio radio(sim::afsk_gen::codes(burst, 1000), vm::now() + vm::ms(20));
  devices.radio_in(&radio);

  station.run_until(radio.end() + vm::ms(100));
  ASSERT_FALSE(station.reset_happened());
  EXPECT_EQ(rx10m, 2);
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_FALSE(main_ax25.dcd);
  EXPECT_FALSE(board_pin_shows_active(BOARD_LED_UPPER));
  EXPECT_EQ(ax25_rxed_frame.src.ssid, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len), ">two");
  EXPECT_GE(carrier_rises, 1);
}

}  // namespace
