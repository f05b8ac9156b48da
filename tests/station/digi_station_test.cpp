// The digipeater in the whole station on the virtual board: frames on the
// radio input, what goes on air and when, in each mode. The mode and hold
// time are set before the firmware boots, as the build-time keys would.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "devices/kiss_host.h"
#include "aprs/digi.h"
#include "main.h"
#include "devices/radio_tx.h"
#include "devices/sampled_audio.h"
#include "devices/station_devices.h"
#include "station_config.h"
#include "stm32f100.h"
#include "support/cases.h"
#include "support/ax25_frames.h"
#include "formats/tnc2.h"
#include "vm/board.h"
#include "vm/timer.h"
#include "vm/runner.h"

namespace {

using ::PrintTo;

using sim::afsk_gen::Address;
using sim::afsk_gen::Bytes;

struct Heard {
  uint32_t at_ms;  // start of the burst after sampling has started
  Bytes frame;
};

struct Expected {
  std::string tnc2;
  size_t after;     // index of the heard frame whose end the delay counts from
  uint32_t min_ms;  // keyed this long after it ended, at the earliest
  uint32_t max_ms;  // and at the latest
};

struct StationCase {
  const char* name;
  digi_mode_t mode;
  uint8_t viscous_delay_sec;
  uint8_t dupe_seconds;
  std::vector<Heard> heard;
  std::vector<Expected> on_air;
  uint16_t digipeated;
  uint16_t dropped;
  bool held_at_end;
  bool lock_at_end;  // after_tx_lock: left set by a repeat, cleared by the next frame
};


const Address APRS{"APRS"};
const Address WIDE1_1{"WIDE1", 1};
const Address WIDE2_2{"WIDE2", 2};

Bytes via_wide1(const char* call, uint8_t ssid, const std::string& info) {
  return sim::afsk_gen::ui_frame(APRS, {call, ssid}, {WIDE1_1}, info);
}
// Another digipeater's repeat: source and information as they were.
Bytes repeated_by_other(const char* call, uint8_t ssid, const std::string& info) {
  return sim::afsk_gen::ui_frame(APRS, {call, ssid}, {{"QX7DIG", 0, true}, {"WIDE1", 0, true}}, info);
}

const std::string STN = std::string(_CALL) + (_SSID != 0 ? "-" + std::to_string(_SSID) : "");

// The preset delay (_DELAY_BASE x 50 ms) before an immediate repeat.
constexpr uint32_t PRESET_MS = _DELAY_BASE * 50;
constexpr uint32_t SLACK_MS = 60;  // decoding, a tick of delay resolution, the loop pass

// The station booted with the mode and hold time set, a radio on its
// transmitter, and the heard frames played into its receiver.
class DigiStationBench {
 protected:
  void boot(digi_mode_t mode, uint8_t viscous_delay_sec, uint8_t dupe_seconds = _DIGI_DUPE_SECONDS) {
    digi_mode = mode;
    digi_viscous_delay_sec = viscous_delay_sec;
    digi_dupe_seconds = dupe_seconds;
    vm::power_on();
    for (int i = 0; i < 1000 && !vm::tim7().running(); ++i) {
      station.run_for(vm::ms(10));
    }
    ASSERT_TRUE(vm::tim7().running());
  }
  // All bursts in one recording, each at its moment after now; runs the
  // station until some seconds after the last.
  void play(const std::vector<Heard>& heard) {
    const vm::cycles_t origin = vm::now() + vm::ms(20);
    std::vector<uint16_t> codes;
    for (const Heard& h : heard) {
      const size_t at = static_cast<size_t>(h.at_ms) * sim::SampledAudio::RATE / 1000;
      ASSERT_GE(at, codes.size()) << "bursts in time order, apart";
      codes.resize(at, vm::AUDIO_MID_SCALE);
      sim::afsk_gen::Burst burst;
      burst.frames = {h.frame};
      const std::vector<uint16_t> b = sim::afsk_gen::codes(burst, 1000);
      codes.insert(codes.end(), b.begin(), b.end());
      // The frame ends at its closing flag, before the trailer flags.
      const size_t trailer = static_cast<size_t>(burst.trailer_flags) * 8 * sim::SampledAudio::RATE / 1200;
      ends.push_back(origin + (codes.size() - trailer) * vm::CORE_HZ / sim::SampledAudio::RATE);
    }
    sim::SampledAudio audio(codes, origin);
    devices.radio_in(&audio);
    station.run_until(audio.end() + vm::ms(6000));
    devices.radio_in(nullptr);
    ASSERT_FALSE(station.reset_happened());
  }
  std::vector<std::string> on_air() const {
    std::vector<std::string> frames;
    for (const sim::AirFrame& f : radio.frames()) {
      frames.push_back(sim::tnc2_format_frame(f.bytes.data(), f.bytes.size()));
    }
    return frames;
  }

  vm::Station& station = vm::Station::get();
  sim::StationDevices devices;
  sim::RadioTx& radio = devices.radio_tx();
  sim::KissHost& host = devices.host();
  std::vector<vm::cycles_t> ends;  // of each heard frame
};

class DigiStation : public DigiStationBench, public ::testing::TestWithParam<StationCase> {};

TEST_P(DigiStation, RepeatsOnAirAsTheModeSays) {
  const StationCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(boot(c.mode, c.viscous_delay_sec, c.dupe_seconds));
  ASSERT_NO_FATAL_FAILURE(play(c.heard));

  std::vector<std::string> expected;
  for (const Expected& e : c.on_air) {
    expected.push_back(e.tnc2);
  }
  EXPECT_EQ(on_air(), expected);
  ASSERT_EQ(radio.bursts().size(), c.on_air.size()) << "one keying per repeated frame";
  for (size_t i = 0; i < c.on_air.size(); ++i) {
    const Expected& e = c.on_air[i];
    const double after_ms = vm::to_seconds(radio.bursts()[i].keyed_at - ends[e.after]) * 1000.0;
    EXPECT_GE(after_ms, e.min_ms) << e.tnc2;
    EXPECT_LE(after_ms, e.max_ms) << e.tnc2;
  }
  EXPECT_EQ(digi10m, c.digipeated);
  EXPECT_EQ(digi_since_boot, c.digipeated);
  EXPECT_EQ(digidrop10m, c.dropped);
  EXPECT_EQ(digi_msg_len != 0, c.held_at_end);
  EXPECT_EQ(after_tx_lock, c.lock_at_end ? 1 : 0);
  EXPECT_EQ(rx10m, c.heard.size()) << "every frame still counted as heard";
}

const std::string ZERO_INFO("zero\0byte\0", 10);

INSTANTIATE_TEST_SUITE_P(
    Modes, DigiStation,
    ::testing::Values(
        StationCase{"immediate",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    30,
                    {{0, via_wide1("N0CALL", 5, ">hello")}},
                    {{"N0CALL-5>APRS," + STN + ",WIDE1*:>hello", 0, PRESET_MS - 10, PRESET_MS + SLACK_MS}},
                    1,
                    0,
                    false,
                    true},
        StationCase{"immediate_wide2",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    30,
                    {{0, sim::afsk_gen::ui_frame(APRS, {"N0CALL", 5}, {WIDE1_1, WIDE2_2}, ">two hops")}},
                    {{"N0CALL-5>APRS," + STN + ",WIDE1*,WIDE2-1:>two hops", 0, PRESET_MS - 10,
                      PRESET_MS + SLACK_MS}},
                    1,
                    0,
                    false,
                    true},
        // With the duplicate memory on there is no lock: the frame heard
        // after a repeat is repeated as well.
        StationCase{"frames_after_a_repeat",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    30,
                    {{0, via_wide1("QX1AA", 0, ">1")},
                     {4000, via_wide1("QX2BB", 0, ">2")},
                     {8000, via_wide1("QX3CC", 0, ">3")}},
                    {{"QX1AA>APRS," + STN + ",WIDE1*:>1", 0, PRESET_MS - 10, PRESET_MS + SLACK_MS},
                     {"QX2BB>APRS," + STN + ",WIDE1*:>2", 1, PRESET_MS - 10, PRESET_MS + SLACK_MS},
                     {"QX3CC>APRS," + STN + ",WIDE1*:>3", 2, PRESET_MS - 10, PRESET_MS + SLACK_MS}},
                    3,
                    0,
                    false,
                    true},
        // With the memory off, the lock takes the frame that ends within 3 s
        // of a repeat's end, and no frame heard later.
        StationCase{"lock_with_the_memory_off",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    0,
                    {{0, via_wide1("QX1AA", 0, ">1")},
                     {2500, via_wide1("QX2BB", 0, ">2")},
                     {8000, via_wide1("QX3CC", 0, ">3")},
                     {20000, via_wide1("QX4DD", 0, ">4")}},
                    {{"QX1AA>APRS," + STN + ",WIDE1*:>1", 0, PRESET_MS - 10, PRESET_MS + SLACK_MS},
                     {"QX3CC>APRS," + STN + ",WIDE1*:>3", 2, PRESET_MS - 10, PRESET_MS + SLACK_MS},
                     {"QX4DD>APRS," + STN + ",WIDE1*:>4", 3, PRESET_MS - 10, PRESET_MS + SLACK_MS}},
                    3,
                    0,
                    false,
                    true},
        // Heard, another frame, the first again 9 s later: repeated once.
        StationCase{"duplicate",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    30,
                    {{0, via_wide1("QX1AA", 0, ">1")},
                     {4000, via_wide1("QX2BB", 0, ">2")},
                     {9000, via_wide1("QX1AA", 0, ">1")}},
                    {{"QX1AA>APRS," + STN + ",WIDE1*:>1", 0, PRESET_MS - 10, PRESET_MS + SLACK_MS},
                     {"QX2BB>APRS," + STN + ",WIDE1*:>2", 1, PRESET_MS - 10, PRESET_MS + SLACK_MS}},
                    2,
                    0,
                    false,
                    false},
        // A second frame ends while the first waits out its delay: it is
        // taken as the next one and goes out its own delay after the first.
        StationCase{"two_in_the_delay",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    30,
                    {{0, via_wide1("QX1AA", 0, ">1")}, {500, via_wide1("QX2BB", 0, ">2")}},
                    {{"QX1AA>APRS," + STN + ",WIDE1*:>1", 0, PRESET_MS - 10, PRESET_MS + SLACK_MS},
                     {"QX2BB>APRS," + STN + ",WIDE1*:>2", 0, 2 * PRESET_MS - 10, 2 * PRESET_MS + 2 * SLACK_MS}},
                    2,
                    0,
                    false,
                    true},
        StationCase{"own_frame",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    30,
                    {{0, via_wide1(_CALL, _SSID, ">mine")}},
                    {},
                    0,
                    0,
                    false,
                    false},
        StationCase{"ssid_filtered",
                    DIGI_ON_SSID_WIDE1,
                    0,
                    30,
                    {{0, via_wide1("N0CALL", 10, ">ten")}, {4000, via_wide1("N0CALL", 9, ">nine")}},
                    {{"N0CALL-9>APRS," + STN + ",WIDE1*:>nine", 1, PRESET_MS - 10, PRESET_MS + SLACK_MS}},
                    1,
                    0,
                    false,
                    true},
        // Held from the first poll after the frame; the third poll sends it,
        // without the preset delay.
        StationCase{"viscous_sent",
                    DIGI_VISCOUS_ALL_WIDE1,
                    3,
                    30,
                    {{0, via_wide1("N0CALL", 5, ">held")}},
                    {{"N0CALL-5>APRS," + STN + ",WIDE1*:>held", 0, 2000, 3000 + SLACK_MS}},
                    1,
                    0,
                    false,
                    true},
        StationCase{"viscous_dropped",
                    DIGI_VISCOUS_ALL_WIDE1,
                    3,
                    30,
                    {{0, via_wide1("N0CALL", 5, ">held")}, {1200, repeated_by_other("N0CALL", 5, ">held")}},
                    {},
                    0,
                    1,
                    false,
                    false},
        StationCase{"viscous_ssid",
                    DIGI_VISCOUS_SSID_WIDE1,
                    1,
                    30,
                    {{0, via_wide1("N0CALL", 1, ">one")}, {2500, via_wide1("N0CALL", 7, ">seven")}},
                    {{"N0CALL-7>APRS," + STN + ",WIDE1*:>seven", 1, 0, 1000 + SLACK_MS}},
                    1,
                    0,
                    false,
                    true},
        StationCase{"off", DIGI_OFF, 0, 30, {{0, via_wide1("N0CALL", 5, ">not repeated")}}, {}, 0, 0, true, false},
        StationCase{"zero_byte_in_info",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    30,
                    {{0, via_wide1("N0CALL", 5, ZERO_INFO)}},
                    {{"N0CALL-5>APRS," + STN + ",WIDE1*:zero<0x00>byte<0x00>", 0, PRESET_MS - 10,
                      PRESET_MS + SLACK_MS}},
                    1,
                    0,
                    false,
                    true},
        // A frame heard during the preset delay is handed on from the
        // delay, before the repeat: the lock the repeat sets waits for the
        // first frame heard after it.
        StationCase{"frame_during_delay",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    30,
                    {{0, via_wide1("N0CALL", 5, ">first")}, {700, sim::afsk_gen::ui_frame(APRS, {"QX4GEN"}, {}, ">direct")}},
                    {{"N0CALL-5>APRS," + STN + ",WIDE1*:>first", 0, PRESET_MS - 10, PRESET_MS + SLACK_MS}},
                    1,
                    0,
                    false,
                    true},
        StationCase{"info_463_refused",
                    DIGI_ON_ALL_WIDE1,
                    0,
                    30,
                    {{0, via_wide1("N0CALL", 5, std::string(463, 'x'))}},
                    {},
                    0,
                    0,
                    false,
                    false}),
    case_name);

class DigiStationLock : public DigiStationBench, public ::testing::Test {};

// A frame from the host goes on air without setting the lock: the next
// frame heard is repeated.
TEST_F(DigiStationLock, HostFramesDoNotSetIt) {
  ASSERT_NO_FATAL_FAILURE(boot(DIGI_ON_ALL_WIDE1, 0));
  const std::vector<uint8_t> from_host = ax25_frame("QX4AB", "APRS", {'>', 'h', 'o', 's', 't'});
  host.send(kiss_wrap(from_host));
  ASSERT_NO_FATAL_FAILURE(play({{3000, via_wide1("N0CALL", 5, ">heard")}}));
  EXPECT_EQ(on_air(), (std::vector<std::string>{sim::tnc2_format_frame(from_host.data(), from_host.size()),
                                                "N0CALL-5>APRS," + STN + ",WIDE1*:>heard"}));
  ASSERT_EQ(radio.bursts().size(), 2u);
  EXPECT_LT(radio.bursts()[0].released_at, ends[0]) << "the host frame was on air before";
  EXPECT_EQ(digi10m, 1);
}

class DigiStationDelay : public DigiStationBench, public ::testing::Test {};

// Two frames heard while the repeat of a first waits out its delay: the
// mailbox holds one, so the first of them is handed to the host from the
// wait and the second finds room.
TEST_F(DigiStationDelay, FramesHeardMeanwhileReachTheHost) {
  ASSERT_NO_FATAL_FAILURE(boot(DIGI_ON_ALL_WIDE1, 0));
  const std::vector<Bytes> frames{via_wide1("N0CALL", 5, ">first"),
                                  sim::afsk_gen::ui_frame(APRS, {"QX4GEN"}, {}, ">second"),
                                  sim::afsk_gen::ui_frame(APRS, {"QX5GEN"}, {}, ">third")};
  ASSERT_NO_FATAL_FAILURE(play({{0, frames[0]}, {460, frames[1]}, {900, frames[2]}}));
  ASSERT_LT(ends[2], radio.bursts().at(0).keyed_at) << "all three heard before the repeat";
  std::vector<std::string> to_host, expected;
  for (const sim::KissFrame& f : host.received()) {
    to_host.push_back(sim::tnc2_format_frame(f.data.data(), f.data.size()));
  }
  for (const Bytes& f : frames) {
    expected.push_back(sim::tnc2_format_frame(f.data(), f.size()));
  }
  ASSERT_GE(to_host.size(), 1u);
  to_host.erase(to_host.begin());  // the station's own position, at start-up
  EXPECT_EQ(to_host, expected);
  EXPECT_EQ(rx10m, 3);
  EXPECT_EQ(on_air(), (std::vector<std::string>{"N0CALL-5>APRS," + STN + ",WIDE1*:>first"}));
}

// A third frame while two wait: no room for it, it is counted as held.
TEST_F(DigiStationDelay, ThirdFrameWhileTwoWaitIsHeld) {
  ASSERT_NO_FATAL_FAILURE(boot(DIGI_ON_ALL_WIDE1, 0));
  ASSERT_NO_FATAL_FAILURE(play({{0, via_wide1("QX1AA", 0, ">1")},
                                {500, via_wide1("QX2BB", 0, ">2")},
                                {930, via_wide1("QX3CC", 0, ">3")}}));
  ASSERT_LT(ends[2], radio.bursts().at(0).keyed_at) << "all three heard before the first repeat";
  EXPECT_EQ(on_air(), (std::vector<std::string>{"QX1AA>APRS," + STN + ",WIDE1*:>1", "QX2BB>APRS," + STN + ",WIDE1*:>2"}));
  EXPECT_EQ(digi_dropped_held, 1);
  EXPECT_EQ(rx10m, 3);
}

}  // namespace
