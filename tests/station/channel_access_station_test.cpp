// Channel access of the whole station on the virtual board, with traffic on
// its radio input: a host frame or an own report never keys the transmitter
// while another station's transmission is heard, whether or not the old
// frame heuristics (dcd) would have caught it, and goes out soon after it
// ends; with KISS FullDuplex the host frame goes at once.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "channel_access.h"
#include "it_handlers.h"
#include "devices/kiss_host.h"
#include "main.h"
#include "packet_tx_handler.h"
#include "devices/sampled_audio.h"
#include "devices/station_devices.h"
#include "support/cases.h"
#include "support/station_startup.h"
#include "formats/tnc2.h"
#include "vm/runner.h"
#include "vm/usart.h"

namespace {

using ::PrintTo;

using Bytes = std::vector<uint8_t>;

// Another station's transmission: 60 flags and eight frames back to back,
// about 3.3 s on air.
struct Traffic {
  const char* name;
  uint8_t control;  // 0x03: APRS UI frames; 0x10: connected-mode frames dcd never sees
  const char* destination;
};


Bytes traffic_frame(const Traffic& t, int i) {
  Bytes f = sim::afsk_gen::ui_frame({t.destination}, {"QX4OT", 1}, {},
                                    "traffic frame " + std::to_string(i) + " of the other station on the channel");
  f[14] = t.control;
  return f;
}

std::vector<uint16_t> traffic_audio(const Traffic& t) {
  sim::afsk_gen::Burst b;
  for (int i = 0; i < 8; ++i) {
    b.frames.push_back(traffic_frame(t, i));
  }
  b.preamble_flags = 60;
  return sim::afsk_gen::codes(b, 1000);
}

class ChannelAccessStation : public ::testing::TestWithParam<Traffic> {
 protected:
  void SetUp() override {
    vm::power_on();
    run_through_startup();
  }
  void run_ms(uint64_t ms) { vm::Station::get().run_for(vm::ms(ms)); }
  // Starts the traffic 50 ms from now; returns when it plays out.
  void start_traffic() {
    audio = std::make_unique<sim::SampledAudio>(traffic_audio(GetParam()), vm::now() + vm::ms(50));
    devices.radio_in(audio.get());
  }
  vm::cycles_t traffic_end() const { return audio->end(); }
  // Starts the traffic, makes the station want to transmit (`ask`) half a
  // second into it, when the carrier is heard, and returns the one
  // transmission that followed within 8 s, or null.
  template <class Ask>
  const sim::TxBurst* ask_during_traffic(Ask ask) {
    start_traffic();
    run_ms(500);
    asked = vm::now();
    ask();
    run_ms(8000);
    const std::vector<const sim::TxBurst*> b = keyed_after(asked);
    EXPECT_EQ(b.size(), 1u);
    return b.size() == 1 ? b[0] : nullptr;
  }
  // The station's transmissions keyed after `from`.
  std::vector<const sim::TxBurst*> keyed_after(vm::cycles_t from) const {
    std::vector<const sim::TxBurst*> out;
    for (const sim::TxBurst& b : devices.radio_tx().bursts()) {
      if (b.keyed_at >= from) {
        out.push_back(&b);
      }
    }
    return out;
  }
  static std::string first_frame_of(const sim::TxBurst& b) {
    const std::vector<sim::AirFrame> frames = sim::radio_tx_decode(b);
    return frames.empty() ? std::string() : sim::tnc2_format_frame(frames[0].bytes.data(), frames[0].bytes.size());
  }
  sim::StationDevices devices;
  std::unique_ptr<sim::SampledAudio> audio;
  vm::cycles_t asked = 0;
};

const Bytes HOST_FRAME = sim::afsk_gen::ui_frame({"APRS"}, {"QX4AB", 9}, {}, ">from the host");

void send_host_frame() {
  const Bytes k = sim::kiss_wrap(HOST_FRAME);
  vm::usart1().inject(k.data(), k.size());
}

TEST_P(ChannelAccessStation, HostFrameWaitsForTheChannelAndGoesOnceItIsClear) {
  const sim::TxBurst* b = ask_during_traffic(send_host_frame);
  ASSERT_NE(b, nullptr);
  EXPECT_GE(b->keyed_at, traffic_end()) << "keyed " << vm::to_seconds(traffic_end() - b->keyed_at)
                                         << " s before the other station's transmission ended";
  EXPECT_LT(b->keyed_at, traffic_end() + vm::ms(2500)) << "a clear channel was not taken";
  EXPECT_EQ(first_frame_of(*b), "QX4AB-9>APRS:>from the host");
}

TEST_P(ChannelAccessStation, OwnReportWaitsForTheChannelAndGoesOnceItIsClear) {
  const sim::TxBurst* b = ask_during_traffic([] {
    // The next pass of the loop runs the scheduler, and this run is a beacon's.
    packet_tx_beacon_counter = packet_tx_beacon_interval - 1;
    main_packet_tx_pool_timer = 0;
  });
  ASSERT_NE(b, nullptr);
  EXPECT_GE(b->keyed_at, traffic_end());
  EXPECT_LT(b->keyed_at, traffic_end() + vm::ms(2500));
  EXPECT_EQ(first_frame_of(*b).rfind(std::string(_CALL) + ">QKVTRM,WIDE1-1:=", 0), 0u) << first_frame_of(*b);
}

TEST_P(ChannelAccessStation, WithFullDuplexTheHostFrameGoesAtOnce) {
  const Bytes full_duplex{0xC0, 0x05, 0x01, 0xC0};
  vm::usart1().inject(full_duplex.data(), full_duplex.size());
  run_ms(50);
  const sim::TxBurst* b = ask_during_traffic(send_host_frame);
  ASSERT_NE(b, nullptr);
  // The frame's bytes on the line, then the next pass of the loop.
  EXPECT_LT(b->keyed_at - asked, vm::usart1().char_time() * sim::kiss_wrap(HOST_FRAME).size() + vm::ms(20));
  EXPECT_LT(b->keyed_at, traffic_end());
}

INSTANTIATE_TEST_SUITE_P(Traffic, ChannelAccessStation,
                         ::testing::Values(Traffic{"aprs_ui_frames", 0x03, "APRS"},
                                           Traffic{"frames_dcd_misses", 0x10, "CQ"}),
                         case_name);

}  // namespace
