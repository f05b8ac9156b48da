// In-process loop-back: the station's own transmission, captured as it goes
// out, comes back to its receiver as a delayed echo and reaches the host.
#include "devices/tx_loopback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/station_startup.h"
#include "devices/station_devices.h"
#include "support/ax25_frames.h"
#include "formats/tnc2.h"
#include "vm/board.h"
#include "vm/runner.h"

namespace {

class TxLoopbackStation : public ::testing::TestWithParam<double> {};

// The echo arrives after the transmitter has let go (the station does not
// hear itself while keyed). At the recording's level and at a quarter of it
// the host gets the frame back exactly; with no signal it gets nothing.
TEST_P(TxLoopbackStation, EchoReachesTheHost) {
  vm::power_on();
  sim::StationDevices devices;
  const sim::RadioTx& radio = devices.radio_tx();
  sim::KissHost& host = devices.host();
  sim::TxLoopback echo(radio, vm::ms(2000), GetParam());
  devices.radio_in(&echo);
  const std::vector<uint8_t> frame = ax25_frame("QX4AB", "APRS", {'e', 'c', 'h', 'o', 0xC0});
  run_through_startup();
  host.send(kiss_wrap(frame));
  vm::Station::get().run_for(vm::ms(5000));

  ASSERT_EQ(radio.bursts().size(), 1u);
  ASSERT_LT(radio.bursts()[0].released_at, radio.bursts()[0].keyed_at + vm::ms(2000));
  std::vector<std::string> heard;
  for (const sim::KissFrame& f : host.received()) {
    if (f.at > radio.bursts()[0].keyed_at + vm::ms(2000)) {
      heard.push_back(sim::tnc2_format_frame(f.data.data(), f.data.size()));
    }
  }
  if (GetParam() > 0) {
    EXPECT_EQ(heard, std::vector<std::string>{sim::tnc2_format_frame(frame.data(), frame.size())});
  } else {
    EXPECT_TRUE(heard.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, TxLoopbackStation, ::testing::Values(sim::TX_LOOPBACK_GAIN, sim::TX_LOOPBACK_GAIN / 4, 0.0),
                         [](const auto& param_info) {
                           return std::string(param_info.param == sim::TX_LOOPBACK_GAIN ? "FullLevel"
                                              : param_info.param > 0           ? "QuarterLevel"
                                                                               : "Silent");
                         });

}  // namespace
