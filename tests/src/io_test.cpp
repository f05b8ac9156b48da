// The weather-to-host button on PA0: one frame per press, none for a press
// while the station transmits, after any frame being received.
#include "io.h"

#include <gtest/gtest.h>

#include "support/board_pin_probe.h"

#include <string>

#include "LedConfig.h"
#include "aprs/ax25_encoder.h"
#include "aprs/afsk_modulator.h"
#include "aprs/wx_report.h"
#include "main.h"
#include "rte_wx.h"
#include "support/own_tx_bench.h"

namespace {

class Button : public ::testing::Test {
 protected:
  void SetUp() override {
    led_init();  // PA0 floating input
    button_inhibit = 0;
    rte_wx_humidity = 55;        // latest of either sensor: the button's
    rte_wx_humidity_valid = 40;  // the scheduler's
  }
  // Main-loop passes, 10 ms apart, with the button held or released.
  void passes(bool pressed, int n) {
    board_pin_drive(BOARD_WX_BUTTON, pressed);
    for (int i = 0; i < n; ++i) {
      button_weather_to_host();
      vm::run_for(vm::ms(10));
    }
  }
  OwnTxBench bench_;
};

TEST_F(Button, OneFramePerPressWithTheLatestHumidity) {
  passes(false, 5);
  EXPECT_TRUE(bench_.at_host().empty());
  passes(true, 100);  // held for a second
  passes(false, 5);
  // Nothing measured yet but the humidity: every other field missing.
  const std::string frame = own_header() + wx_position.text + ".../...g...t...r...p...P...b.....h55";
  EXPECT_EQ(bench_.at_host(), std::vector<std::string>{frame});
  passes(true, 5);
  passes(false, 5);
  EXPECT_EQ(bench_.at_host(), (std::vector<std::string>{frame, frame}));
  EXPECT_TRUE(bench_.air().empty()) << "for the host only";
}

TEST_F(Button, PressDuringATransmissionIsLostUntilReleased) {
  std::strcpy(main_own_aprs_msg, ">on air");
  main_own_aprs_msg_len = 7;
  ax25_sendVia(&main_ax25, main_own_path, main_own_path_ln, main_own_aprs_msg, main_own_aprs_msg_len);
  afsk_txStart(&main_afsk);
  passes(true, 5);
  ASSERT_TRUE(main_afsk.sending);
  passes(true, 150);  // the transmission ends meanwhile; still held
  ASSERT_FALSE(main_afsk.sending);
  EXPECT_TRUE(bench_.at_host().empty());
  passes(false, 5);
  passes(true, 5);
  passes(false, 20);
  EXPECT_EQ(bench_.at_host().size(), 1u);
}

// Clears the carrier detect at a given time, as the receiver would at the
// end of a frame.
class CarrierEnd : public vm::Clocked {
 public:
  void on_due(vm::cycles_t) override { main_ax25.dcd = false; }
};

TEST_F(Button, WaitsForAFrameBeingReceived) {
  CarrierEnd end;
  main_ax25.dcd = true;
  const vm::cycles_t carrier_end = vm::now() + vm::ms(500);
  end.schedule(carrier_end);
  passes(true, 1);
  EXPECT_GE(vm::now(), carrier_end);
  passes(false, 20);
  ASSERT_EQ(bench_.host.received().size(), 1u);
  EXPECT_GT(bench_.host.received()[0].at, carrier_end);
}

}  // namespace
