// Digipeater: which frames are repeated and with which path under each
// path rule, the duplicate memory, the station's own frames, used hops, the
// viscous hold and drop, the lock after an own transmission, the counters,
// the length limits and the information field byte for byte. Frames go
// through the real decoder in and come out of the real encoder's transmit
// queue. The same tests run in the reference station and in the digipeater
// build, so the station's own entry is checked with SSID 0 and SSID 10.
#include "aprs/digi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "aprs/afsk_modulator.h"
#include "aprs/ax25.h"
#include "aprs/ax25_encoder.h"
#include "aprs/digi_dupe.h"
#include "support/cases.h"
#include "support/tx_queue.h"
#include "delay.h"
#include "main.h"
#include "station_config.h"
#include "support/modem_bench.h"
#include "formats/tnc2.h"

namespace {

using ::PrintTo;

using sim::afsk_gen::Address;
using sim::afsk_gen::Bytes;

const Address DST{"APRS"};
const Address SRC{"N0CALL", 5};
const Address STATION{_CALL, _SSID, true};
// The station in a TNC2 path, before the used WIDE1 entry.
const std::string STN = std::string(_CALL) + (_SSID != 0 ? "-" + std::to_string(_SSID) : "");
const Address WIDE1_USED{"WIDE1", 0, true};

class Digi : public ::testing::Test {
 protected:
  void SetUp() override {
    modem_bench_bring_up();
    ax25_init(&main_ax25, &main_afsk, false, nullptr);
    delay_set(0, 0);  // no tick runs here: the preset wait is a station test
    digi_mode = DIGI_ON_ALL_WIDE1;
    digi_viscous_delay_sec = 0;
    digi_path_rule = DIGI_PATH_SHORTENED;
    digi_max_hops = 3;
    digi_dupe_seconds = 30;
    digi_dupe_clear();
    digi_msg_len = 0;
    digi_viscous_counter_sec = 0;
    after_tx_lock = 0;
    master_time = 0;
    digi10m = 0;
    digidrop10m = 0;
    digi_since_boot = 0;
    digi_dropped_duplicate = digi_dropped_own = digi_dropped_path = digi_dropped_held = 0;
  }

  // The frame as the receiver leaves it in the mailbox.
  AX25Msg* decoded(const Bytes& frame) {
    const Bytes on_air = sim::afsk_gen::with_fcs(frame);
    AX25Ctx rx;
    ax25_init(&rx, &main_afsk, false, nullptr);
    std::memcpy(rx.buf, on_air.data(), on_air.size());
    rx.frm_len = static_cast<uint16_t>(on_air.size());
    ax25_decode(&rx);
    EXPECT_EQ(ax25_rxed_frame.raw_msg_len, static_cast<int16_t>(on_air.size()));
    return &ax25_rxed_frame;
  }

  // What the main loop does with a decoded frame.
  uint8_t hear(const Bytes& frame) {
    AX25Msg* msg = decoded(frame);
    (void)digi_check_with_viscous(msg);
    const uint8_t result = digi_process(msg);
    digi_send_pending();
    return result;
  }

  // Frames queued for the transmitter (FCS checked and removed); the
  // transmission then runs to its end, as the tone interrupt would.
  std::vector<Bytes> sent() {
    const std::vector<uint8_t> q = drain_tx_queue(main_afsk);
    std::vector<Bytes> frames;
    Bytes cur;
    bool in_frame = false;
    for (size_t i = 0; i < q.size(); ++i) {
      if (q[i] == 0x7E) {
        if (in_frame && !cur.empty()) {
          EXPECT_GE(cur.size(), 2u);
          const Bytes body(cur.begin(), cur.end() - 2);
          EXPECT_EQ(sim::afsk_gen::with_fcs(body), cur) << "FCS";
          frames.push_back(body);
        }
        cur.clear();
        in_frame = true;
      } else if (q[i] == 0x1B && i + 1 < q.size()) {
        cur.push_back(q[++i]);
      } else {
        cur.push_back(q[i]);
      }
    }
    while (main_afsk.sending) {
      (void)AFSK_DAC_ISR(&main_afsk);
    }
    return frames;
  }
};

std::string tnc2(const Bytes& f) { return sim::tnc2_format_frame(f.data(), f.size()); }

// The frame as another digipeater repeats it: source and information kept.
Bytes repeat_of(const std::string& info, const char* src, uint8_t ssid = 0) {
  return sim::afsk_gen::ui_frame(DST, {src, ssid}, {{"QX7DIG", 0, true}, WIDE1_USED}, info);
}

// --- Rewriting -----------------------------------------------------------------

struct RewriteCase {
  const char* name;
  digi_path_rule_t rule;
  Address dst;
  Address src;
  std::vector<Address> path;
  bool repeated;
  std::vector<Address> new_path;  // after destination and source
};


class DigiRewrite : public Digi, public ::testing::WithParamInterface<RewriteCase> {};

// A frame that asks for WIDE1-1 and is not repeated is one the path rule
// refused, and counted so; one that does not ask is not counted.
TEST_P(DigiRewrite, RepeatsWithTheNewPathOrNotAtAll) {
  const RewriteCase& c = GetParam();
  digi_path_rule = c.rule;
  const std::string info = ">status text";
  const uint16_t before = digi10m;
  const uint8_t result = hear(sim::afsk_gen::ui_frame(c.dst, c.src, c.path, info));
  const std::vector<Bytes> frames = sent();
  const bool asks = !c.path.empty() && c.path[0].call == "WIDE1" && c.path[0].ssid == 1 && !c.path[0].repeated;
  if (!c.repeated) {
    EXPECT_EQ(result, DIGI_PACKET_DIDNT_DIGIPEATED);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(digi10m, before);
    EXPECT_EQ(after_tx_lock, 0);
    EXPECT_EQ(digi_dropped_path, asks ? 1 : 0);
    return;
  }
  EXPECT_EQ(result, DIGI_PACKET_DIGIPEATED);
  ASSERT_EQ(frames.size(), 1u);
  const Bytes expected = sim::afsk_gen::ui_frame(c.dst, c.src, c.new_path, info);
  EXPECT_EQ(frames[0], expected) << tnc2(frames[0]) << " instead of " << tnc2(expected);
  EXPECT_EQ(digi10m, before + 1);
  EXPECT_EQ(digi_since_boot, 1u);
  EXPECT_EQ(after_tx_lock, 1);
  EXPECT_EQ(digi_msg_len, 0) << "nothing stays held in the immediate modes";
}

const Address WIDE1_1{"WIDE1", 1};
const Address WIDE2_1{"WIDE2", 1};
const Address WIDE2_2{"WIDE2", 2};
const Address WIDE3_3{"WIDE3", 3};
constexpr digi_path_rule_t SHORT = DIGI_PATH_SHORTENED;
constexpr digi_path_rule_t FILL = DIGI_PATH_FILL_IN;

INSTANTIATE_TEST_SUITE_P(
    Paths, DigiRewrite,
    ::testing::Values(
        RewriteCase{"wide1_1", SHORT, DST, SRC, {WIDE1_1}, true, {STATION, WIDE1_USED}},
        RewriteCase{"wide1_1_wide2_1", SHORT, DST, SRC, {WIDE1_1, WIDE2_1}, true, {STATION, WIDE1_USED, WIDE2_1}},
        RewriteCase{"wide1_1_wide2_2", SHORT, DST, SRC, {WIDE1_1, WIDE2_2}, true, {STATION, WIDE1_USED, WIDE2_1}},
        RewriteCase{"third_entry_dropped", SHORT, DST, SRC, {WIDE1_1, WIDE2_1, WIDE3_3}, true,
                    {STATION, WIDE1_USED, WIDE2_1}},
        RewriteCase{"addresses_kept", SHORT, {"APZ123", 2}, {"QX9ABC", 15}, {WIDE1_1}, true, {STATION, WIDE1_USED}},
        // A used hop is never taken again, whichever entry it is.
        RewriteCase{"wide1_1_used", SHORT, DST, SRC, {{"WIDE1", 1, true}}, false, {}},
        RewriteCase{"wide1_1_used_fill_in", FILL, DST, SRC, {{"WIDE1", 1, true}, WIDE2_1}, false, {}},
        RewriteCase{"wide2_used", SHORT, DST, SRC, {WIDE1_1, {"WIDE2", 1, true}}, false, {}},
        RewriteCase{"no_path", SHORT, DST, SRC, {}, false, {}},
        RewriteCase{"wide2_2_only", SHORT, DST, SRC, {WIDE2_2}, false, {}},
        RewriteCase{"wide1_2", SHORT, DST, SRC, {{"WIDE1", 2}}, false, {}},
        RewriteCase{"other_station_first", SHORT, DST, SRC, {{"QX4XYZ", 0, true}, WIDE1_1}, false, {}},
        RewriteCase{"wide1_1_then_wide3_3", SHORT, DST, SRC, {WIDE1_1, WIDE3_3}, false, {}},
        RewriteCase{"wide1_1_then_wide2_3", SHORT, DST, SRC, {WIDE1_1, {"WIDE2", 3}}, false, {}},
        RewriteCase{"wide1_1_then_station", SHORT, DST, SRC, {WIDE1_1, {"QX4XYZ"}}, false, {}},
        RewriteCase{"longer_alias", SHORT, DST, SRC, {{"WIDE11", 1}}, false, {}},
        // Fill-in: the rest of the path goes on as heard, up to three hops
        // asked for in all (WIDEn-N asks for N, any other entry for one).
        RewriteCase{"fill_in_wide1_1", FILL, DST, SRC, {WIDE1_1}, true, {STATION, WIDE1_USED}},
        RewriteCase{"fill_in_wide2_1", FILL, DST, SRC, {WIDE1_1, WIDE2_1}, true, {STATION, WIDE1_USED, WIDE2_1}},
        RewriteCase{"fill_in_wide2_2", FILL, DST, SRC, {WIDE1_1, WIDE2_2}, true, {STATION, WIDE1_USED, WIDE2_2}},
        RewriteCase{"fill_in_three_entries", FILL, DST, SRC, {WIDE1_1, {"QX5GW"}, {"ECHO", 0}}, true,
                    {STATION, WIDE1_USED, {"QX5GW"}, {"ECHO", 0}}},
        RewriteCase{"fill_in_wide3_3", FILL, DST, SRC, {WIDE1_1, WIDE3_3}, false, {}},
        RewriteCase{"fill_in_four_hops", FILL, DST, SRC, {WIDE1_1, WIDE2_1, {"WIDE3", 2}}, false, {}},
        RewriteCase{"fill_in_wide1_1_then_station", FILL, DST, SRC, {WIDE1_1, {"QX4XYZ"}}, true,
                    {STATION, WIDE1_USED, {"QX4XYZ"}}},
        RewriteCase{"fill_in_other_station_first", FILL, DST, SRC, {{"QX4XYZ", 0, true}, WIDE1_1}, false, {}}),
    case_name);

// The hop limit is the station owner's: one hop more or less than asked.
TEST_F(Digi, FillInTakesPathsUpToTheHopLimit) {
  digi_path_rule = DIGI_PATH_FILL_IN;
  const Bytes three = sim::afsk_gen::ui_frame(DST, SRC, {WIDE1_1, WIDE2_2}, ">3");
  digi_max_hops = 2;
  EXPECT_EQ(hear(three), DIGI_PACKET_DIDNT_DIGIPEATED);
  EXPECT_EQ(digi_dropped_path, 1);
  digi_max_hops = 3;
  EXPECT_EQ(hear(three), DIGI_PACKET_DIGIPEATED);
  const std::vector<Bytes> frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(tnc2(frames[0]), "N0CALL-5>APRS," + STN + ",WIDE1*,WIDE2-2:>3");
}

// --- What is heard over time: duplicates, own frames, the lock ---------------------------

struct Heard {
  uint32_t at_ms;
  Bytes frame;
};

struct Counts {
  uint16_t repeated = 0, duplicate = 0, own = 0, path = 0, held = 0;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "repeated " << c.repeated << ", duplicate " << c.duplicate << ", own " << c.own << ", path "
            << c.path << ", held " << c.held;
}

struct HistoryCase {
  const char* name;
  digi_mode_t mode;
  digi_path_rule_t rule;
  uint8_t dupe_seconds;
  std::vector<Heard> heard;
  std::vector<std::string> on_air;  // TNC2, in order
  Counts counts;
};
class DigiHistory : public Digi, public ::testing::WithParamInterface<HistoryCase> {};

// The frames at their times, with the one-second poll every second as the
// main loop runs it; every transmission ends at once.
TEST_P(DigiHistory, RepeatsWhatTheRulesLeave) {
  const HistoryCase& c = GetParam();
  digi_mode = c.mode;
  digi_path_rule = c.rule;
  digi_dupe_seconds = c.dupe_seconds;
  digi_viscous_delay_sec = 3;
  std::vector<std::string> on_air;
  const auto collect = [&] {
    for (const Bytes& f : sent()) {
      on_air.push_back(tnc2(f));
    }
  };
  size_t next = 0;
  const uint32_t end = c.heard.back().at_ms + 5000;
  for (uint32_t t = 0; t <= end; t += 100) {
    master_time = t;
    while (next < c.heard.size() && c.heard[next].at_ms <= t) {
      hear(c.heard[next++].frame);
      collect();
    }
    if (t % 1000 == 0) {
      (void)digi_pool_viscous();
      collect();
    }
  }
  EXPECT_EQ(on_air, c.on_air);
  const Counts seen{static_cast<uint16_t>(digi_since_boot), digi_dropped_duplicate, digi_dropped_own, digi_dropped_path,
                    digi_dropped_held};
  EXPECT_EQ(seen, c.counts);
}

Bytes via(const Address& src, const std::vector<Address>& path, const std::string& info,
          const Address& dst = {"APRS"}) {
  return sim::afsk_gen::ui_frame(dst, src, path, info);
}
const Address QX1AA{"QX1AA"};
const Address QX2BB{"QX2BB"};
const Address QX3CC{"QX3CC"};
const Address OWN{_CALL, _SSID};
const Address OTHER_DIGI{"QX7DIG", 0, true};
const std::string A = "QX1AA>APRS," + STN + ",WIDE1*:>a";
const std::string B = "QX2BB>APRS," + STN + ",WIDE1*:>b";
const std::string C = "QX3CC>APRS," + STN + ",WIDE1*:>c";
constexpr digi_mode_t ON = DIGI_ON_ALL_WIDE1;
constexpr digi_mode_t VISCOUS = DIGI_VISCOUS_ALL_WIDE1;

INSTANTIATE_TEST_SUITE_P(
    Frames, DigiHistory,
    ::testing::Values(
        // Heard, another station's frame, heard again 9 s later: repeated once.
        HistoryCase{"duplicate_inside_window", ON, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {4000, via(QX2BB, {WIDE1_1}, ">b")},
                     {9000, via(QX1AA, {WIDE1_1}, ">a")}},
                    {A, B}, {2, 1, 0, 0, 0}},
        HistoryCase{"duplicate_at_the_window_and_after", ON, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {30000, via(QX1AA, {WIDE1_1}, ">a")},
                     {33000, via(QX1AA, {WIDE1_1}, ">a")}},
                    {A, A}, {2, 1, 0, 0, 0}},
        HistoryCase{"duplicate_outside_window", ON, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {40000, via(QX1AA, {WIDE1_1}, ">a")}}, {A, A}, {2, 0, 0, 0, 0}},
        // Quiet for longer than the memory's stamps run (262 s): the
        // once-a-second poll has forgotten the frame.
        HistoryCase{"quiet_for_longer_than_the_stamps_run", ON, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {262200, via(QX1AA, {WIDE1_1}, ">a")}}, {A, A},
                    {2, 0, 0, 0, 0}},
        HistoryCase{"window_of_10_s", ON, SHORT, 10,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {9000, via(QX1AA, {WIDE1_1}, ">a")},
                     {13000, via(QX1AA, {WIDE1_1}, ">a")}},
                    {A, A}, {2, 1, 0, 0, 0}},
        // Trailing CR, LF and spaces and the path are not compared; the rest is.
        HistoryCase{"trailing_cr_lf_spaces_and_path_ignored", ON, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {2000, via(QX1AA, {WIDE1_1}, ">a\r\n ")},
                     {4000, via(QX1AA, {WIDE1_1, WIDE2_1}, ">a")}},
                    {A}, {1, 2, 0, 0, 0}},
        HistoryCase{"source_destination_and_information_compared", ON, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {1000, via({"QX1AA", 1}, {WIDE1_1}, ">a")},
                     {2000, via(QX1AA, {WIDE1_1}, ">a", {"APZ001"})}, {3000, via(QX1AA, {WIDE1_1}, " >a")},
                     {4000, via(QX1AA, {WIDE1_1}, ">A")}},
                    {A, "QX1AA-1>APRS," + STN + ",WIDE1*:>a", "QX1AA>APZ001," + STN + ",WIDE1*:>a",
                     "QX1AA>APRS," + STN + ",WIDE1*: >a", "QX1AA>APRS," + STN + ",WIDE1*:>A"},
                    {5, 0, 0, 0, 0}},
        // Heard repeated by another station first: never repeated here in
        // the window, not even via its WIDE1-1 (hidden from that station).
        HistoryCase{"heard_repeated_by_another_station", ON, SHORT, 30,
                    {{0, via(QX1AA, {OTHER_DIGI, WIDE1_USED}, ">a")}, {3000, via(QX1AA, {WIDE1_1}, ">a")}}, {},
                    {0, 1, 0, 0, 0}},
        HistoryCase{"heard_repeated_long_before", ON, SHORT, 30,
                    {{0, via(QX1AA, {OTHER_DIGI, WIDE1_USED}, ">a")}, {40000, via(QX1AA, {WIDE1_1}, ">a")}}, {A},
                    {1, 0, 0, 0, 0}},
        // A used WIDE1-1 is not taken, but the frame has been repeated.
        HistoryCase{"used_wide1_1", ON, SHORT, 30,
                    {{0, via(QX1AA, {{"WIDE1", 1, true}}, ">a")}, {3000, via(QX1AA, {WIDE1_1}, ">a")}}, {},
                    {0, 1, 0, 0, 0}},
        // With the memory on, no lock: the first frame after a repeat, soon
        // after it, is repeated too.
        HistoryCase{"first_frame_soon_after_a_repeat", ON, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {2000, via(QX2BB, {WIDE1_1}, ">b")}}, {A, B},
                    {2, 0, 0, 0, 0}},
        // With the memory off, the lock: the first frame within 3 s of the
        // end of a transmission is not repeated, and counted as a
        // duplicate; the next one is repeated.
        HistoryCase{"memory_off_first_frame_soon_after", ON, SHORT, 0,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {2000, via(QX2BB, {WIDE1_1}, ">b")},
                     {2500, via(QX3CC, {WIDE1_1}, ">c")}},
                    {A, C}, {2, 1, 0, 0, 0}},
        // Three frames 15 s apart: each repeated.
        HistoryCase{"memory_off_first_frame_long_after", ON, SHORT, 0,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {15000, via(QX2BB, {WIDE1_1}, ">b")},
                     {30000, via(QX3CC, {WIDE1_1}, ">c")}},
                    {A, B, C}, {3, 0, 0, 0, 0}},
        HistoryCase{"memory_off_duplicates_repeated", ON, SHORT, 0,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {9000, via(QX1AA, {WIDE1_1}, ">a")}}, {A, A},
                    {2, 0, 0, 0, 0}},
        // The station's own callsign and SSID: never; the same callsign with
        // another SSID is another station.
        HistoryCase{"own_frames", ON, SHORT, 30,
                    {{0, via(OWN, {WIDE1_1}, ">me")},
                     {1000, via({_CALL, static_cast<uint8_t>((_SSID + 1) % 16)}, {WIDE1_1}, ">me")},
                     {2000, via(OWN, {WIDE1_1, WIDE2_1}, ">me again")}},
                    {std::string(_CALL) + "-" + std::to_string((_SSID + 1) % 16) + ">APRS," + STN + ",WIDE1*:>me"},
                    {1, 0, 2, 0, 0}},
        HistoryCase{"path_rule_counted", ON, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1, WIDE3_3}, ">a")}, {1000, via(QX2BB, {WIDE1_1, WIDE2_1}, ">b")}},
                    {"QX2BB>APRS," + STN + ",WIDE1*,WIDE2-1:>b"}, {1, 0, 0, 1, 0}},
        HistoryCase{"fill_in_rest_of_path_as_heard", ON, FILL, 30,
                    {{0, via(QX1AA, {WIDE1_1, WIDE3_3}, ">a")}, {1000, via(QX2BB, {WIDE1_1, WIDE2_2}, ">b")},
                     {2000, via(QX2BB, {WIDE1_1, WIDE2_1}, ">b")}},
                    {"QX2BB>APRS," + STN + ",WIDE1*,WIDE2-2:>b"}, {1, 1, 0, 1, 0}},
        // Viscous: held 3 s, then sent and remembered from then on.
        HistoryCase{"viscous_sent_then_duplicate", VISCOUS, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {10000, via(QX1AA, {WIDE1_1}, ">a")}}, {A},
                    {1, 1, 0, 0, 0}},
        // Viscous: another station repeats it first, so it is dropped, and
        // a second copy of the original is a duplicate.
        HistoryCase{"viscous_dropped_then_duplicate", VISCOUS, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {1500, via(QX1AA, {OTHER_DIGI, WIDE1_USED}, ">a")},
                     {5000, via(QX1AA, {WIDE1_1}, ">a")}},
                    {}, {0, 1, 0, 0, 0}},
        // Viscous: a frame heard while another is held is not taken.
        HistoryCase{"viscous_held", VISCOUS, SHORT, 30,
                    {{0, via(QX1AA, {WIDE1_1}, ">a")}, {1500, via(QX2BB, {WIDE1_1}, ">b")}}, {A},
                    {1, 0, 0, 0, 1}}),
    case_name);

// A busy channel: as many different frames as the memory holds, within its
// window, and then each again: none repeated twice. One frame more pushes
// out the oldest, which alone is then repeated again.
TEST_F(Digi, FullMemoryForgetsTheOldestFirst) {
  const auto frame = [](size_t i) { return via({"QX" + std::to_string(i % 10) + "ABC"}, {WIDE1_1}, ">" + std::to_string(i)); };
  uint32_t t = 0;
  const auto hear_at = [&](uint32_t ms, const Bytes& f) {
    master_time = ms;
    hear(f);
    return sent().size();
  };
  for (size_t i = 0; i < DIGI_DUPE_ENTRIES; ++i, t += 900) {
    ASSERT_EQ(hear_at(t, frame(i)), 1u) << i;
  }
  for (size_t i = 0; i < DIGI_DUPE_ENTRIES; ++i, t += 50) {
    ASSERT_EQ(hear_at(t, frame(i)), 0u) << "frame " << i << " again, " << (t - 900 * i) << " ms after";
  }
  EXPECT_EQ(digi_dropped_duplicate, DIGI_DUPE_ENTRIES);
  EXPECT_EQ(hear_at(t, frame(DIGI_DUPE_ENTRIES)), 1u);
  EXPECT_EQ(hear_at(t + 50, frame(1)), 0u) << "the second oldest is still there";
  EXPECT_EQ(hear_at(t + 100, frame(0)), 1u) << "the oldest went first";
  EXPECT_EQ(digi_since_boot, DIGI_DUPE_ENTRIES + 2u);
}

// While a repeat waits (immediate modes), one more frame is taken, if it fits
// beside it and fits the transmit queue whatever its bytes (the station
// tests see it go out after the first).
TEST_F(Digi, WhileARepeatWaitsOneMoreIsTakenIfItFits) {
  const auto take = [&](const Bytes& f) {
    AX25Msg* m = decoded(f);
    (void)digi_check_with_viscous(m);
    return digi_process(m);
  };
  ASSERT_EQ(take(via(QX1AA, {WIDE1_1}, ">a")), DIGI_PACKET_DIGIPEATED);
  EXPECT_EQ(take(via(QX2BB, {WIDE1_1}, std::string(230, 'b'))), DIGI_PACKET_DIDNT_DIGIPEATED)
      << "with every byte escaped it could overrun the queue";
  EXPECT_EQ(take(via(QX2BB, {WIDE1_1, WIDE2_1}, ">b")), DIGI_PACKET_DIGIPEATED);
  EXPECT_EQ(take(via(QX3CC, {WIDE1_1}, ">c")), DIGI_PACKET_DIDNT_DIGIPEATED) << "two wait already";
  EXPECT_EQ(take(via(QX2BB, {WIDE1_1}, ">b")), DIGI_PACKET_DIDNT_DIGIPEATED) << "the next one's duplicate";
  EXPECT_EQ(digi_dropped_held, 2);
  EXPECT_EQ(digi_dropped_duplicate, 1);
  EXPECT_EQ(digi_msg_len, 3) << "the first still waits in its place";
}

// The lock only ever held the frame right after the station's own report.
TEST_F(Digi, LockSetByTheStationsReportsCountsToo) {
  digi_dupe_seconds = 0;
  after_tx_lock = 1;  // as the position, weather and telemetry senders leave it
  main_afsk.tx_end_time = master_time;
  EXPECT_EQ(hear(sim::afsk_gen::ui_frame(DST, SRC, {WIDE1_1}, ">x")), DIGI_PACKET_DIDNT_DIGIPEATED);
  EXPECT_EQ(after_tx_lock, 0);
  EXPECT_EQ(digi_dropped_duplicate, 1);
}

TEST_F(Digi, FrameRefusedBySsidLeavesTheLockForTheNextOne) {
  digi_mode = DIGI_ON_SSID_WIDE1;
  digi_dupe_seconds = 0;
  after_tx_lock = 1;
  main_afsk.tx_end_time = master_time;
  EXPECT_EQ(hear(sim::afsk_gen::ui_frame(DST, {"N0CALL", 3}, {WIDE1_1}, ">x")), DIGI_PACKET_DIDNT_DIGIPEATED);
  EXPECT_EQ(after_tx_lock, 1);
  EXPECT_EQ(hear(sim::afsk_gen::ui_frame(DST, {"N0CALL", 7}, {WIDE1_1}, ">x")), DIGI_PACKET_DIDNT_DIGIPEATED);
  EXPECT_EQ(after_tx_lock, 0);
}

// Every counter stops at its top instead of starting again from zero.
TEST_F(Digi, CountersStopAtTheirTop) {
  digi_dropped_own = digi_dropped_path = digi_dropped_duplicate = UINT16_MAX;
  hear(sim::afsk_gen::ui_frame(DST, OWN, {WIDE1_1}, ">x"));
  hear(sim::afsk_gen::ui_frame(DST, SRC, {WIDE1_1, WIDE3_3}, ">x"));
  hear(sim::afsk_gen::ui_frame(DST, SRC, {WIDE1_1}, ">x"));
  hear(sim::afsk_gen::ui_frame(DST, SRC, {WIDE1_1}, ">x"));
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(digi_dropped_own, UINT16_MAX);
  EXPECT_EQ(digi_dropped_path, UINT16_MAX);
  EXPECT_EQ(digi_dropped_duplicate, UINT16_MAX);
}

// --- Source SSID filter ------------------------------------------------------------

struct SsidCase {
  const char* name;
  digi_mode_t mode;
  uint8_t ssid;
  bool taken;  // repeated (immediate modes) or held (viscous modes)
};


class DigiSsid : public Digi, public ::testing::WithParamInterface<SsidCase> {};

TEST_P(DigiSsid, OnlyMobileSsidsInTheSsidModes) {
  const SsidCase& c = GetParam();
  digi_mode = c.mode;
  const uint8_t result = hear(sim::afsk_gen::ui_frame(DST, {"N0CALL", c.ssid}, {WIDE1_1}, ">x"));
  const bool immediate = c.mode == DIGI_ON_ALL_WIDE1 || c.mode == DIGI_ON_SSID_WIDE1;
  EXPECT_EQ(result, c.taken ? DIGI_PACKET_DIGIPEATED : DIGI_PACKET_DIDNT_DIGIPEATED);
  EXPECT_EQ(sent().size(), c.taken && immediate ? 1u : 0u);
  EXPECT_EQ(digi_msg_len != 0, c.taken && !immediate);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DigiSsid,
    ::testing::Values(SsidCase{"on_ssid_6", DIGI_ON_SSID_WIDE1, 6, false},
                      SsidCase{"on_ssid_7", DIGI_ON_SSID_WIDE1, 7, true},
                      SsidCase{"on_ssid_8", DIGI_ON_SSID_WIDE1, 8, true},
                      SsidCase{"on_ssid_9", DIGI_ON_SSID_WIDE1, 9, true},
                      SsidCase{"on_ssid_10", DIGI_ON_SSID_WIDE1, 10, false},
                      SsidCase{"on_ssid_0", DIGI_ON_SSID_WIDE1, 0, false},
                      SsidCase{"viscous_ssid_9", DIGI_VISCOUS_SSID_WIDE1, 9, true},
                      SsidCase{"viscous_ssid_10", DIGI_VISCOUS_SSID_WIDE1, 10, false},
                      SsidCase{"on_all_ssid_10", DIGI_ON_ALL_WIDE1, 10, true},
                      SsidCase{"viscous_all_ssid_0", DIGI_VISCOUS_ALL_WIDE1, 0, true}),
    case_name);

// --- Lengths and contents of the information field ----------------------------------------

struct LengthCase {
  const char* name;
  std::string info;
  uint8_t result;
};


class DigiLength : public Digi, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(DigiLength, RepeatedWholeOrRefused) {
  const LengthCase& c = GetParam();
  const Bytes frame = sim::afsk_gen::ui_frame(DST, SRC, {WIDE1_1, WIDE2_1}, c.info);
  ASSERT_LE(sim::afsk_gen::with_fcs(frame).size(), CONFIG_AX25_FRAME_BUF_LEN) << "a frame the receiver takes";
  EXPECT_EQ(hear(frame), c.result);
  const std::vector<Bytes> frames = sent();
  if (c.result == DIGI_PACKET_DIGIPEATED) {
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], sim::afsk_gen::ui_frame(DST, SRC, {STATION, WIDE1_USED, WIDE2_1}, c.info));
  } else {
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(digi_msg_len, 0);
    EXPECT_EQ(after_tx_lock, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Info, DigiLength,
    ::testing::Values(LengthCase{"empty", "", DIGI_PACKET_DIGIPEATED},
                      LengthCase{"longest_462", std::string(462, 'x'), DIGI_PACKET_DIGIPEATED},
                      LengthCase{"too_long_463", std::string(463, 'x'), DIGI_PACKET_TOO_LONG},
                      LengthCase{"too_long_480", std::string(480, 'x'), DIGI_PACKET_TOO_LONG},
                      // Every byte escaped in the queue: 200 fit, 462 would overflow it.
                      LengthCase{"flags_200", std::string(200, '\x7E'), DIGI_PACKET_DIGIPEATED},
                      LengthCase{"flags_462", std::string(462, '\x7E'), DIGI_PACKET_TOO_LONG},
                      LengthCase{"zero_bytes", std::string("ab\0cd\0\0e\0", 9), DIGI_PACKET_DIGIPEATED},
                      LengthCase{"zero_first", std::string("\0\xFF\x01", 3), DIGI_PACKET_DIGIPEATED}),
    case_name);

// --- Viscous hold and drop ----------------------------------------------------------

struct HoldCase {
  const char* name;
  uint8_t delay_sec;
  int sending_poll;  // the poll that sends the held frame
};


class DigiViscousHold : public Digi, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(DigiViscousHold, SentByTheDelaysPollAndNotBefore) {
  const HoldCase& c = GetParam();
  digi_mode = DIGI_VISCOUS_ALL_WIDE1;
  digi_viscous_delay_sec = c.delay_sec;
  const Bytes frame = sim::afsk_gen::ui_frame(DST, SRC, {WIDE1_1}, ">held");
  ASSERT_EQ(hear(frame), DIGI_PACKET_DIGIPEATED);
  EXPECT_TRUE(sent().empty()) << "held, not sent at once";
  EXPECT_EQ(digi10m, 0);
  for (int poll = 1; poll < c.sending_poll; ++poll) {
    ASSERT_EQ(digi_pool_viscous(), 0) << "poll " << poll;
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(digi_pool_viscous(), 1);
  const std::vector<Bytes> frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], sim::afsk_gen::ui_frame(DST, SRC, {STATION, WIDE1_USED}, ">held"));
  EXPECT_EQ(digi10m, 1);
  EXPECT_EQ(after_tx_lock, 1);
  EXPECT_EQ(digi_pool_viscous(), 0) << "sent once";
  EXPECT_TRUE(sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Delays, DigiViscousHold,
                         ::testing::Values(HoldCase{"delay_0", 0, 1}, HoldCase{"delay_1", 1, 1},
                                           HoldCase{"delay_3", 3, 3}, HoldCase{"delay_255", 255, 255}),
                         case_name);

struct HeardAgainCase {
  const char* name;
  Address src;
  std::vector<Address> path;
  std::string info;
  bool dropped;
};


class DigiViscousDrop : public Digi, public ::testing::WithParamInterface<HeardAgainCase> {};

// The held frame carries a zero byte: the repeat is recognised by its whole
// information field.
TEST_P(DigiViscousDrop, DroppedOnlyWhenTheSameFrameIsHeardAgain) {
  const HeardAgainCase& c = GetParam();
  digi_mode = DIGI_VISCOUS_ALL_WIDE1;
  digi_viscous_delay_sec = 3;
  const std::string info("abc\0def", 7);
  ASSERT_EQ(hear(sim::afsk_gen::ui_frame(DST, SRC, {WIDE1_1}, info)), DIGI_PACKET_DIGIPEATED);
  EXPECT_EQ(digi_pool_viscous(), 0);
  hear(sim::afsk_gen::ui_frame(DST, c.src, c.path, c.info));
  EXPECT_EQ(digidrop10m, c.dropped ? 1 : 0);
  EXPECT_EQ(digi_pool_viscous(), 0);
  EXPECT_EQ(digi_pool_viscous(), c.dropped ? 0 : 1);
  const std::vector<Bytes> frames = sent();
  if (c.dropped) {
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(digi10m, 0);
  } else {
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], sim::afsk_gen::ui_frame(DST, SRC, {STATION, WIDE1_USED}, info));
  }
}

const std::string HELD_INFO("abc\0def", 7);
INSTANTIATE_TEST_SUITE_P(
    HeardAgain, DigiViscousDrop,
    ::testing::Values(HeardAgainCase{"repeated_by_another_digi", SRC, {{"QX7DIG", 0, true}, WIDE1_USED}, HELD_INFO, true},
                      HeardAgainCase{"other_ssid", {"N0CALL", 6}, {WIDE1_1}, HELD_INFO, false},
                      HeardAgainCase{"other_source", {"N0CALX", 5}, {WIDE1_1}, HELD_INFO, false},
                      HeardAgainCase{"other_info_after_the_zero", SRC, {WIDE1_1}, std::string("abc\0deX", 7), false},
                      HeardAgainCase{"shorter_info", SRC, {WIDE1_1}, "abc", false},
                      HeardAgainCase{"longer_info", SRC, {WIDE1_1}, std::string("abc\0def\0", 8), false}),
    case_name);

TEST_F(Digi, WhileAFrameIsHeldOthersAreNotTaken) {
  digi_mode = DIGI_VISCOUS_ALL_WIDE1;
  digi_viscous_delay_sec = 2;
  ASSERT_EQ(hear(sim::afsk_gen::ui_frame(DST, {"QX1AA"}, {WIDE1_1}, ">1")), DIGI_PACKET_DIGIPEATED);
  EXPECT_EQ(hear(sim::afsk_gen::ui_frame(DST, {"QX2BB"}, {WIDE1_1}, ">2")), DIGI_PACKET_DIDNT_DIGIPEATED);
  EXPECT_EQ(digi_pool_viscous(), 0);
  EXPECT_EQ(digi_pool_viscous(), 1);
  const std::vector<Bytes> frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(tnc2(frames[0]), "QX1AA>APRS," + STN + ",WIDE1*:>1");
}

// A frame taken into the hold waits the whole delay, also right after the
// previous one was sent or dropped.
TEST_F(Digi, HoldCountsFromTheFramesOwnFirstPoll) {
  digi_mode = DIGI_VISCOUS_ALL_WIDE1;
  digi_viscous_delay_sec = 3;
  ASSERT_EQ(hear(sim::afsk_gen::ui_frame(DST, {"QX1AA"}, {WIDE1_1}, ">1")), DIGI_PACKET_DIGIPEATED);
  EXPECT_EQ(digi_pool_viscous(), 0);
  EXPECT_EQ(digi_pool_viscous(), 0);
  hear(repeat_of(">1", "QX1AA"));  // dropped after two polls
  ASSERT_EQ(digidrop10m, 1);
  after_tx_lock = 0;
  ASSERT_EQ(hear(sim::afsk_gen::ui_frame(DST, {"QX2BB"}, {WIDE1_1}, ">2")), DIGI_PACKET_DIGIPEATED);
  EXPECT_EQ(digi_pool_viscous(), 0);
  EXPECT_EQ(digi_pool_viscous(), 0);
  EXPECT_EQ(digi_pool_viscous(), 1);
  EXPECT_EQ(sent().size(), 1u);

  after_tx_lock = 0;
  ASSERT_EQ(hear(sim::afsk_gen::ui_frame(DST, {"QX3CC"}, {WIDE1_1}, ">3")), DIGI_PACKET_DIGIPEATED);
  EXPECT_EQ(digi_pool_viscous(), 0);
  EXPECT_EQ(digi_pool_viscous(), 0);
  EXPECT_EQ(digi_pool_viscous(), 1);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Digi, ImmediateModesDoNotUseThePoll) {
  for (const digi_mode_t mode : {DIGI_OFF, DIGI_ON_ALL_WIDE1, DIGI_ON_SSID_WIDE1}) {
    digi_mode = mode;
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(digi_pool_viscous(), 0);
    }
  }
  EXPECT_TRUE(sent().empty());
}

// --- Off ---------------------------------------------------------------------------

TEST_F(Digi, OffHoldsAFrameThatNothingSendsUntilItIsHeardAgain) {
  digi_mode = DIGI_OFF;
  const Bytes first = sim::afsk_gen::ui_frame(DST, SRC, {WIDE1_1}, ">one");
  ASSERT_EQ(hear(first), DIGI_PACKET_DIGIPEATED);
  EXPECT_EQ(digi_msg_len, 5);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(digi_pool_viscous(), 0);
  }
  const Bytes second = sim::afsk_gen::ui_frame(DST, {"QX2BB"}, {WIDE1_1}, ">two");
  EXPECT_EQ(hear(second), DIGI_PACKET_DIDNT_DIGIPEATED);
  hear(repeat_of(">one", "N0CALL", 5));
  EXPECT_EQ(digidrop10m, 1);
  EXPECT_EQ(digi_msg_len, 0);
  EXPECT_EQ(hear(second), DIGI_PACKET_DIGIPEATED) << "held in its place";
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(digi10m, 0);
  EXPECT_EQ(after_tx_lock, 0);
}

// --- Any frame the receiver can deliver ------------------------------------------------

class DigiAnyFrame : public Digi, public ::testing::WithParamInterface<digi_mode_t> {};

// Random frames up to the receiver's limit, in every mode, with the polls in
// between: nothing is read or written out of bounds (the sanitizers watch),
// nothing over DIGI_MAX_INFO_LEN is taken, and every frame sent is whole
// (sent() checks its FCS) and is one that was heard, with its information.
TEST_P(DigiAnyFrame, OnlyWholeHeardFramesGoOut) {
  digi_mode = GetParam();
  digi_viscous_delay_sec = 2;
  std::mt19937 rng(1200);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const auto random_call = [&]() {
    std::string c;
    for (uint32_t i = 0, n = 1 + pick(6); i < n; ++i) {
      c += "ABCQWXYZ0123456789"[pick(18)];
    }
    return c;
  };
  const std::vector<Address> aliases = {WIDE1_1, WIDE2_1, WIDE2_2, {"WIDE1", 2}, {"WIDE3", 3}};
  std::set<std::string> heard;
  size_t repeats = 0;
  for (int i = 0; i < 400; ++i) {
    std::vector<Address> path;
    for (uint32_t r = 0, n = pick(4); r < n; ++r) {
      path.push_back(pick(4) == 0 ? Address{random_call(), static_cast<uint8_t>(pick(16)), pick(2) == 0}
                                  : aliases[pick(aliases.size())]);
    }
    const size_t room = CONFIG_AX25_FRAME_BUF_LEN - 2 - 7 * (2 + path.size()) - 2;
    std::string info(pick(4) == 0 ? room - pick(40) : pick(120), '\0');
    for (char& ch : info) {
      ch = static_cast<char>(pick(8) == 0 ? 0x7E : pick(256));
    }
    if (!path.empty() && pick(2) == 0) {
      path[0] = WIDE1_1;  // often enough a candidate
    }
    const uint8_t ssid = pick(2) == 0 ? static_cast<uint8_t>(7 + pick(3)) : static_cast<uint8_t>(pick(16));
    const Address src{random_call(), ssid};
    const Bytes frame = sim::afsk_gen::ui_frame(DST, src, path, info);
    heard.insert(src.call + "-" + std::to_string(src.ssid) + ":" + info);
    const uint8_t result = hear(frame);
    EXPECT_TRUE(result == DIGI_PACKET_DIGIPEATED || result == DIGI_PACKET_DIDNT_DIGIPEATED ||
                (result == DIGI_PACKET_TOO_LONG && info.size() > 200));
    EXPECT_LE(digi_msg_len, DIGI_MAX_INFO_LEN + 1);
    if (pick(3) == 0) {
      (void)digi_pool_viscous();
    }
    for (const Bytes& out : sent()) {
      ++repeats;
      AX25Msg* msg = decoded(out);
      ASSERT_GE(msg->rpt_cnt, 2);
      EXPECT_EQ(std::string(msg->rpt_lst[0].call, ax25_call_len(&msg->rpt_lst[0])), _CALL);
      const std::string key = std::string(msg->src.call, ax25_call_len(&msg->src)) + "-" +
                              std::to_string(msg->src.ssid) + ":" +
                              std::string(reinterpret_cast<const char*>(msg->info), msg->len);
      EXPECT_EQ(heard.count(key), 1u) << tnc2(out);
    }
    if (pick(10) == 0) {
      after_tx_lock = 1;  // as an own report would leave it
    }
  }
  EXPECT_EQ(repeats > 0, GetParam() != DIGI_OFF);
}

std::string mode_name(const ::testing::TestParamInfo<digi_mode_t>& p) {
  static const char* const names[] = {"off", "on_all", "on_ssid", "viscous_all", "viscous_ssid"};
  return names[p.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, DigiAnyFrame,
                         ::testing::Values(DIGI_OFF, DIGI_ON_ALL_WIDE1, DIGI_ON_SSID_WIDE1, DIGI_VISCOUS_ALL_WIDE1,
                                           DIGI_VISCOUS_SSID_WIDE1),
                         mode_name);

}  // namespace
