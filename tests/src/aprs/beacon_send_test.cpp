// Own reports on air: the position beacon goes out whole in a transmission of
// its own, also when it is due while another frame is still on air.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aprs/afsk_modulator.h"
#include "aprs/ax25_encoder.h"
#include "aprs/beacon.h"
#include "main.h"
#include "support/own_tx_bench.h"

namespace {

TEST(BeaconSendOwn, SendsThePositionAndLocksTheDigipeater) {
  OwnTxBench bench;
  after_tx_lock = 0;
  beacon_send_own();
  EXPECT_EQ(after_tx_lock, 1);
  EXPECT_TRUE(main_afsk.sending);
  bench.settle();
  EXPECT_EQ(bench.air(), std::vector<std::string>{own_header() + beacon_own_text.text});
  EXPECT_EQ(tx10m, 1);
}

// Queued behind a long frame still on air, the beacon would overrun the
// transmit queue and go out in that transmission, uncounted.
TEST(BeaconSendOwn, WaitsForTheTransmissionInProgress) {
  OwnTxBench bench;
  const std::string long_text = ">" + std::string(400, 'x');
  ax25_sendVia(&main_ax25, main_own_path, main_own_path_ln, long_text.data(), static_cast<uint16_t>(long_text.size()));
  afsk_txStart(&main_afsk);
  vm::run_for(vm::ms(100));
  ASSERT_TRUE(main_afsk.sending);
  beacon_send_own();
  bench.settle(6000);
  ASSERT_EQ(bench.radio.bursts().size(), 2u);
  EXPECT_LT(bench.radio.bursts()[0].released_at, bench.radio.bursts()[1].keyed_at);
  EXPECT_EQ(bench.air(), (std::vector<std::string>{own_header() + long_text, own_header() + beacon_own_text.text}));
  EXPECT_EQ(tx10m, 2);
}

}  // namespace
