// KISS commands from the host through the whole station: TXDELAY and TXtail
// change the flags before and after the frame on the transmitted audio, bad
// parameter frames (empty, too long, for another port) change nothing and
// are counted; SetHardware queries are answered as SetHardware frames; a
// frame whose bytes stop mid-frame is dropped whole and counted.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "aprs/afsk_modulator.h"
#include "kiss_hardware.h"
#include "devices/kiss_host.h"
#include "main.h"
#include "devices/radio_tx.h"
#include "devices/sampled_audio.h"
#include "devices/station_devices.h"
#include "support/cases.h"
#include "support/station_startup.h"
#include "vm/runner.h"
#include "vm/usart.h"

namespace {

using ::PrintTo;

using Bytes = std::vector<uint8_t>;

const Bytes FRAME = sim::afsk_gen::ui_frame({"APRS"}, {"QX4AB", 9}, {}, ">timing");

// Whole flags at the start and at the end of a transmission's line bits.
struct Flags {
  size_t leading = 0;
  size_t trailing = 0;
};

bool flag_at(const std::vector<bool>& bits, size_t at) {
  for (size_t i = 0; i < 8; ++i) {
    if (bits[at + i] != (((0x7E >> i) & 1) != 0)) {
      return false;
    }
  }
  return true;
}

Flags flags_of(const sim::TxBurst& burst) {
  const std::vector<bool> bits = sim::radio_tx_line_bits(burst);
  Flags f;
  while ((f.leading + 1) * 8 <= bits.size() && flag_at(bits, f.leading * 8)) {
    ++f.leading;
  }
  while ((f.trailing + 1) * 8 <= bits.size() && flag_at(bits, bits.size() - (f.trailing + 1) * 8)) {
    ++f.trailing;
  }
  return f;
}

class KissCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    run_through_startup();
  }
  void run_ms(uint64_t ms) { vm::Station::get().run_for(vm::ms(ms)); }
  void send(const Bytes& raw) {
    vm::usart1().inject(raw.data(), raw.size());
    run_ms(50);
  }
  // The host frame's transmission after the commands already sent.
  Flags transmitted() {
    const size_t before = devices.radio_tx().bursts().size();
    send(sim::kiss_wrap(FRAME));
    run_ms(5000);
    const std::vector<sim::TxBurst>& b = devices.radio_tx().bursts();
    EXPECT_EQ(b.size(), before + 1);
    return b.size() == before + 1 ? flags_of(b.back()) : Flags{};
  }
  // The SetHardware frames the host received since `from`, as text.
  std::vector<std::string> answers(size_t from = 0) const {
    std::vector<std::string> out;
    const std::vector<sim::KissFrame>& r = devices.host().received();
    for (size_t i = from; i < r.size(); ++i) {
      if (r[i].command == 0x06) {
        out.emplace_back(r[i].data.begin(), r[i].data.end());
      }
    }
    return out;
  }
  static Bytes query(const std::string& text) {
    Bytes raw{0xC0, 0x06};
    raw.insert(raw.end(), text.begin(), text.end());
    raw.push_back(0xC0);
    return raw;
  }
  sim::StationDevices devices;
};

// Each flag is 8 bits: the frame's own opening and closing flags come on top
// of the preamble and the tail.
TEST_F(KissCommands, DefaultsGiveSixtyFlagsBeforeAndEightAfter) {
  const Flags f = transmitted();
  EXPECT_EQ(f.leading, AFSK_PREAMBLE_FLAGS + 1u);
  EXPECT_EQ(f.trailing, AFSK_TRAILER_FLAGS + 1u);
}

struct TimingCase {
  const char* name;
  Bytes commands;
  size_t preamble;  // flags
  size_t tail;
};


class KissTiming : public KissCommands, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(KissTiming, ParameterFramesChangeWhatGoesOnAirAndBadOnesNothing) {
  const TimingCase& c = GetParam();
  send(c.commands);
  const Flags f = transmitted();
  EXPECT_EQ(f.leading, c.preamble + 1);
  EXPECT_EQ(f.trailing, c.tail + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KissTiming,
    ::testing::Values(
        // 200 ms are 30 flags at 1200 bit/s, 100 ms 15.
        TimingCase{"txdelay_200_ms", {0xC0, 0x01, 20, 0xC0}, 30, AFSK_TRAILER_FLAGS},
        TimingCase{"txtail_100_ms", {0xC0, 0x04, 10, 0xC0}, AFSK_PREAMBLE_FLAGS, 15},
        TimingCase{"both_in_one_burst", {0xC0, 0x01, 100, 0xC0, 0xC0, 0x04, 0, 0xC0}, 150, 0},
        TimingCase{"txdelay_empty", {0xC0, 0x01, 0xC0}, AFSK_PREAMBLE_FLAGS, AFSK_TRAILER_FLAGS},
        TimingCase{"txdelay_too_long", {0xC0, 0x01, 20, 20, 0xC0}, AFSK_PREAMBLE_FLAGS, AFSK_TRAILER_FLAGS},
        TimingCase{"txdelay_for_port_1", {0xC0, 0x11, 20, 0xC0}, AFSK_PREAMBLE_FLAGS, AFSK_TRAILER_FLAGS},
        TimingCase{"txtail_for_port_15", {0xC0, 0xF4, 10, 0xC0}, AFSK_PREAMBLE_FLAGS, AFSK_TRAILER_FLAGS},
        TimingCase{"unknown_command", {0xC0, 0x07, 20, 0xC0}, AFSK_PREAMBLE_FLAGS, AFSK_TRAILER_FLAGS},
        TimingCase{"return", {0xC0, 0xFF, 0xC0}, AFSK_PREAMBLE_FLAGS, AFSK_TRAILER_FLAGS}),
    case_name);

TEST_F(KissCommands, BadParameterFramesAreCounted) {
  send({0xC0, 0x01, 0xC0, 0xC0, 0x02, 1, 2, 0xC0, 0xC0, 0x13, 5, 0xC0, 0xC0, 0x20, 'x', 0xC0});
  EXPECT_EQ(kiss_host_refused, 2);
  EXPECT_EQ(kiss_host_other_port, 2);
  EXPECT_EQ(answers(), std::vector<std::string>{});
}

TEST_F(KissCommands, SetHardwareQueriesAreAnsweredAsSetHardwareFrames) {
  send(query("TNC:"));
  send(query("TXBUF:"));
  send(query("NOSUCH:"));
  run_ms(200);
  EXPECT_EQ(answers(), (std::vector<std::string>{std::string("TNC:") + KISS_HW_FIRMWARE, "TXBUF:0"}));
}

TEST_F(KissCommands, StatsCountWhatTheStationDidSinceStartUp) {
  send(sim::kiss_wrap(FRAME));
  send({0xC0, 0x11, 5, 0xC0});  // a host frame dropped
  run_ms(3000);
  send(query("STATS:"));
  run_ms(200);
  const std::vector<std::string> a = answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], "STATS:heard=0 sent=1 digipeated=0 digi-duplicate=0 digi-own=0 digi-path=0 digi-held=0 dropped-busy=0 "
            "host-dropped=1 busy%=0");
}

TEST_F(KissCommands, LevelIsThatOfTheLastHeardFrame) {
  send(query("LEVEL:"));
  run_ms(200);
  // Mark at full level, space 6 dB down: a de-emphasised radio.
  sim::afsk_gen::Burst burst;
  burst.frames = {sim::afsk_gen::ui_frame({"APRS"}, {"QX4RX", 0}, {}, ">heard")};
  const std::vector<double> tones =
      sim::afsk_gen::modulate(sim::afsk_gen::hdlc_bits(burst), sim::SampledAudio::RATE, 1.0);
  std::vector<uint16_t> codes;
  // An ideal detector of the generator's tones sets each tone's level: the
  // generator starts on mark, and each zero bit changes the tone.
  bool mark = true;
  const std::vector<bool> bits = sim::afsk_gen::hdlc_bits(burst);
  for (size_t i = 0; i < tones.size(); ++i) {
    const size_t bit = i / 32;
    if (i % 32 == 0 && bit < bits.size() && !bits[bit]) {
      mark = !mark;
    }
    codes.push_back(sim::SampledAudio::code_of(tones[i] * (mark ? 1000 : 500)));
  }
  sim::SampledAudio audio(codes, vm::now() + vm::ms(20));
  devices.radio_in(&audio);
  run_ms(2000);
  devices.radio_in(nullptr);
  send(query("LEVEL:"));
  run_ms(200);
  const std::vector<std::string> a = answers();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], "LEVEL:0 (0/0)") << "nothing heard yet";
  int level = 0, mark_level = 0, space_level = 0;
  ASSERT_EQ(std::sscanf(a[1].c_str(), "LEVEL:%d (%d/%d)", &level, &mark_level, &space_level), 3) << a[1];
  // The demodulator's sample is twice an ADC reading's swing: 1000 codes are
  // 49 % of full swing, less what the peak lost since the last long run.
  EXPECT_EQ(level, mark_level);
  EXPECT_GE(mark_level, 45);
  EXPECT_LE(mark_level, 49);
  EXPECT_NEAR(space_level * 2, mark_level, 3);
}

// A host that goes away mid-frame: the rest of the bytes never come, and the
// next FEND, from the next client, must not send the start of the frame on
// air. A pause shorter than the gap keeps the frame.
struct GapCase {
  const char* name;
  uint64_t pause_ms;
  bool on_air;
};


class HostGap : public KissCommands, public ::testing::WithParamInterface<GapCase> {};

TEST_P(HostGap, FrameWhoseBytesStopIsDroppedWholeAndCounted) {
  const GapCase& c = GetParam();
  const Bytes k = sim::kiss_wrap(FRAME);
  const size_t half = k.size() / 2;
  vm::usart1().inject(k.data(), half);
  vm::Station::get().run_for(vm::usart1().char_time() * half + vm::ms(c.pause_ms));
  vm::usart1().inject(k.data() + half, k.size() - half);
  run_ms(5000);
  EXPECT_EQ(devices.radio_tx().bursts().size(), c.on_air ? 1u : 0u);
  EXPECT_EQ(kiss_host_cut, c.on_air ? 0 : 1);
  // The next frame goes whole.
  send(sim::kiss_wrap(FRAME));
  run_ms(5000);
  EXPECT_EQ(devices.radio_tx().frames().back().bytes, FRAME);
}

INSTANTIATE_TEST_SUITE_P(Pauses, HostGap,
                         ::testing::Values(GapCase{"back_to_back", 0, true}, GapCase{"pause_5_ms", 5, true},
                                           GapCase{"pause_9_ms", 9, true}, GapCase{"pause_30_ms", 30, false},
                                           GapCase{"host_gone_for_a_minute", 60000, false}),
                         case_name);

}  // namespace
