// The receive path on the virtual board, from audio at PC1 to the mailbox:
// two frames back to back.
#include "devices/rx_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "aprs/ax25.h"
#include "main.h"
#include "devices/station_devices.h"
#include "formats/tnc2.h"
#include "vm/board.h"

namespace {

constexpr vm::cycles_t AUDIO_START = vm::ms(10);  // after the receiver has started
constexpr double AMPLITUDE = 1200;                // ADC codes around mid-scale

const sim::afsk_gen::Bytes FIRST =
    sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL", 7}, {{"WIDE1", 1, true}, {"WIDE2", 1}}, "!4903.50N/07201.75W-first");
const sim::afsk_gen::Bytes SECOND =
    sim::afsk_gen::ui_frame({"APZ001"}, {"OTHER", 12}, {}, ">the second frame, right behind");

class RxBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::afsk_gen::Burst burst;
    burst.frames = {FIRST, SECOND};
    burst.flags_between = 1;  // the closing flag of one opens the next
    audio = std::make_unique<sim::SampledAudio>(sim::afsk_gen::codes(burst, AMPLITUDE), AUDIO_START);
    ax25_new_msg_rx_flag = 0;
    devices.radio_in(audio.get());
    sim::rx_board_start();
  }
  static std::string info() {
    return std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len);
  }
  std::unique_ptr<sim::SampledAudio> audio;
  sim::StationDevices devices;
};

// A main loop that takes each frame soon gets both, in order.
TEST_F(RxBoard, BothFramesReachALoopThatKeepsUp) {
  std::vector<std::string> got;
  while (vm::now() < audio->end() + vm::ms(50)) {
    vm::run_for(vm::ms(1));
    if (ax25_new_msg_rx_flag == 1) {
      got.push_back(sim::tnc2_format(ax25_rxed_frame));
      ax25_new_msg_rx_flag = 0;
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"N0CALL-7>APRS,WIDE1-1*,WIDE2-1:!4903.50N/07201.75W-first",
                                           "OTHER-12>APZ001:>the second frame, right behind"}));
}

// A loop still busy with the first frame when the second completes: the
// first stays whole (the second is dropped), including what `info` shows.
TEST_F(RxBoard, HeldFrameIsNotOverwrittenByTheNext) {
  while (ax25_new_msg_rx_flag == 0 && vm::now() < audio->end()) {
    vm::run_for(vm::ms(1));
  }
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  const AX25Msg held = ax25_rxed_frame;
  ASSERT_EQ(sim::tnc2_format(held), "N0CALL-7>APRS,WIDE1-1*,WIDE2-1:!4903.50N/07201.75W-first");

  vm::run_until(audio->end() + vm::ms(50));  // the second frame has come and gone
  EXPECT_EQ(main_ax25.frm_len, 0);           // its closing flag has passed the receiver
  EXPECT_EQ(0, std::memcmp(&held, &ax25_rxed_frame, sizeof held));
  EXPECT_EQ(info(), "!4903.50N/07201.75W-first");
  EXPECT_EQ(ax25_rxed_frame.raw_msg_len, static_cast<int16_t>(FIRST.size() + 2));
  EXPECT_EQ(0, std::memcmp(ax25_rxed_frame.raw_data, FIRST.data(), FIRST.size()));
}

}  // namespace
