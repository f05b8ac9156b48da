// Channel access: the persistence draw over many slots follows P; on a clear
// channel a frame goes at the first draw it wins, one slot after each it
// loses; a carrier, dcd or the station's own transmission holds every frame
// until a slot after it ends; FullDuplex sends at once; a
// frame that waits 60 s is dropped and counted. Time is the station's
// master_time, moved by hand.
#include "channel_access.h"

#include <gtest/gtest.h>

#include <cmath>

#include "aprs/afsk_carrier.h"
#include "main.h"
#include "vm/vm.h"

namespace {

class ChannelAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();  // the ADC reads a quiet input: the draws rest on the generator
    master_time = 1000;
    channel_persist = CHANNEL_PERSIST_DEFAULT;
    channel_slottime = CHANNEL_SLOTTIME_DEFAULT;
    channel_full_duplex = 0;
    channel_busy_drops = 0;
    afsk_carrier_detected = false;
    main_ax25.dcd = false;
    main_afsk.sending = false;
    main_afsk.tx_end_time = 0;
  }
  // Steps one frame's wait every 10 ms until it ends; returns the result and
  // leaves master_time at the moment it ended.
  channel_access_result_t wait_out(channel_wait_t& w, uint32_t limit_ms = 70000) {
    const uint32_t until = master_time + limit_ms;
    for (;;) {
      const channel_access_result_t r = channel_access_step(&w);
      if (r != CHANNEL_WAIT || master_time >= until) {
        return r;
      }
      master_time = master_time + 10;
    }
  }
};

class PersistenceDraw : public ::testing::TestWithParam<uint8_t> {};

// (P + 1) / 256 within four standard deviations over 40 000 draws: a draw of
// r < P (P = 0 never sends), of P / 256 or one stuck on a quiet input fails.
TEST_P(PersistenceDraw, FollowsP) {
  vm::power_on();
  const uint8_t p = GetParam();
  constexpr int DRAWS = 40000;
  int won = 0;
  for (int i = 0; i < DRAWS; ++i) {
    won += channel_persist_draw(p) ? 1 : 0;
  }
  const double q = (p + 1) / 256.0;
  const double sigma = std::sqrt(DRAWS * q * (1 - q));
  EXPECT_NEAR(won, DRAWS * q, 4 * sigma + 0.5) << "P " << int{p};
}

INSTANTIATE_TEST_SUITE_P(P, PersistenceDraw, ::testing::Values(0, 1, 31, 63, 127, 200, 254, 255));

TEST_F(ChannelAccess, OnAClearChannelGoesAfterWholeSlotsAsTheDrawsFall) {
  channel_persist = 63;
  channel_slottime = 10;
  int first_slot = 0, later = 0;
  for (int frame = 0; frame < 400; ++frame) {
    channel_wait_t w{};
    const uint32_t start = master_time;
    ASSERT_EQ(wait_out(w), CHANNEL_GO);
    const uint32_t waited = master_time - start;
    ASSERT_EQ(waited % 100, 0u) << "a frame goes at a draw, and draws are one slot apart";
    (waited == 0 ? first_slot : later) += 1;
  }
  // One in four wins its first draw.
  EXPECT_GT(first_slot, 70);
  EXPECT_LT(first_slot, 130);
  EXPECT_GT(later, 0);
}

// A carrier, a frame being received or the station's own transmission
// holds the frame; the first draw comes a whole slot after the channel
// clears, so that a repeat, which goes the moment it clears, is on air first.
TEST_F(ChannelAccess, BusyChannelHoldsTheFrameAndItsFirstDrawComesASlotAfterItClears) {
  enum Busy { CARRIER, DCD, OWN_TX };
  for (const Busy busy : {CARRIER, DCD, OWN_TX}) {
    for (const uint8_t slottime : {uint8_t{1}, uint8_t{10}, uint8_t{25}}) {
      channel_persist = 255;  // wins every draw
      channel_slottime = slottime;
      channel_wait_t w{};
      afsk_carrier_detected = busy == CARRIER;
      main_ax25.dcd = busy == DCD;
      main_afsk.sending = busy == OWN_TX;
      for (int i = 0; i < 50; ++i) {
        master_time = master_time + 10;
        ASSERT_EQ(channel_access_step(&w), CHANNEL_WAIT) << busy;
      }
      // It clears right after the last step that saw it busy.
      afsk_carrier_detected = false;
      main_ax25.dcd = false;
      if (busy == OWN_TX) {
        main_afsk.sending = false;
        main_afsk.tx_end_time = master_time;
      }
      const uint32_t clear_at = master_time;
      EXPECT_EQ(wait_out(w), CHANNEL_GO) << busy;
      EXPECT_EQ(master_time - clear_at, slottime * 10u) << busy << ", SlotTime " << int{slottime};
    }
  }
}

TEST_F(ChannelAccess, FullDuplexGoesAtOnceOnABusyChannel) {
  channel_full_duplex = 1;
  channel_persist = 0;
  afsk_carrier_detected = true;
  main_ax25.dcd = true;
  channel_wait_t w{};
  EXPECT_EQ(channel_access_step(&w), CHANNEL_GO);
}

TEST_F(ChannelAccess, FrameThatCannotLeaveWithinAMinuteIsDroppedAndCounted) {
  main_ax25.dcd = true;
  channel_wait_t w{};
  const uint32_t start = master_time;
  EXPECT_EQ(wait_out(w), CHANNEL_DROP);
  EXPECT_EQ(master_time - start, CHANNEL_WAIT_MAX_MS);
  EXPECT_EQ(channel_busy_drops, 1u);
  // The next frame waits afresh.
  main_ax25.dcd = false;
  channel_persist = 255;
  EXPECT_EQ(channel_access_step(&w), CHANNEL_GO);
  EXPECT_EQ(channel_busy_drops, 1u);
}

}  // namespace
