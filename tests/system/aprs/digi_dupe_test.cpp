// Duplicate memory of the digipeater: which frames share a key, how long an
// entry lives, and that no entry comes back when its one-byte stamp comes
// round again or master_time wraps.
#include "aprs/digi_dupe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "station_interface.h"
#include "support/cases.h"

namespace {

using ::PrintTo;

AX25Call call(const char* c, uint8_t ssid) {
  AX25Call a{};
  std::strncpy(a.call, c, sizeof a.call);
  a.ssid = ssid;
  return a;
}

struct Frame {
  AX25Call dst = call("APRS", 0);
  AX25Call src = call("QX1AA", 7);
  std::string info = "!4916.72N/01925.38E>moving";
};

uint16_t key(const Frame& f) {
  return digi_dupe_key(&f.dst, &f.src, reinterpret_cast<const uint8_t*>(f.info.data()),
                       static_cast<uint16_t>(f.info.size()));
}

struct KeyCase {
  const char* name;
  Frame other;
  bool same;
};
class DigiDupeKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DigiDupeKey, SameForTheSameFrameOnly) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(key(c.other) == key(Frame{}), c.same);
}

Frame with_info(const std::string& info) {
  Frame f;
  f.info = info;
  return f;
}
Frame with_src(const char* c, uint8_t ssid) {
  Frame f;
  f.src = call(c, ssid);
  return f;
}
Frame with_dst(const char* c, uint8_t ssid) {
  Frame f;
  f.dst = call(c, ssid);
  return f;
}
// The source's and destination's callsigns run together differently.
Frame shifted() {
  Frame f;
  f.dst = call("APRSQ", 0);
  f.src = call("X1AA", 7);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DigiDupeKey,
    ::testing::Values(KeyCase{"same", Frame{}, true},
                      KeyCase{"trailing_cr_lf", with_info("!4916.72N/01925.38E>moving\r\n"), true},
                      KeyCase{"trailing_spaces_and_cr", with_info("!4916.72N/01925.38E>moving  \r "), true},
                      KeyCase{"leading_space", with_info(" !4916.72N/01925.38E>moving"), false},
                      KeyCase{"inner_space", with_info("!4916.72N/01925.38E> moving"), false},
                      KeyCase{"trailing_dot", with_info("!4916.72N/01925.38E>moving."), false},
                      KeyCase{"one_bit", with_info("!4916.72N/01925.38E>movinf"), false},
                      KeyCase{"other_source", with_src("QX1AB", 7), false},
                      KeyCase{"other_source_ssid", with_src("QX1AA", 8), false},
                      KeyCase{"other_destination", with_dst("APRX", 0), false},
                      KeyCase{"other_destination_ssid", with_dst("APRS", 1), false},
                      KeyCase{"callsigns_shifted", shifted(), false}),
    case_name);

TEST(DigiDupeKeyEmpty, InformationOfOnlyTrailingBlanksIsEmpty) {
  EXPECT_EQ(key(with_info("\r\n  ")), key(with_info("")));
  EXPECT_NE(key(with_info("")), key(with_info("x")));
}

class DigiDupe : public ::testing::Test {
 protected:
  void SetUp() override {
    digi_dupe_clear();
    master_time = 0;
  }
};

// Live for the whole window, with the stamps' resolution at most 2 s more.
TEST_F(DigiDupe, LiveForTheWindowAndForgottenAfter) {
  for (const uint8_t window : {uint8_t{1}, uint8_t{10}, uint8_t{30}, DIGI_DUPE_SECONDS_MAX}) {
    for (const uint32_t start : {0u, 500u, 1023u, 1024u}) {
      digi_dupe_clear();
      master_time = start;
      digi_dupe_remember(0x1234);
      master_time = start + window * 1000u;
      EXPECT_TRUE(digi_dupe_seen(0x1234, window)) << int{window} << " s from " << start;
      EXPECT_FALSE(digi_dupe_seen(0x1235, window));
      master_time = start + window * 1000u + 2000;
      EXPECT_FALSE(digi_dupe_seen(0x1234, window)) << int{window} << " s from " << start;
    }
  }
}

TEST_F(DigiDupe, NothingRemembersNothing) {
  for (uint32_t k = 0; k <= 0xFFFF; k += 0x101) {
    EXPECT_FALSE(digi_dupe_seen(static_cast<uint16_t>(k), 30));
  }
}

TEST_F(DigiDupe, ClearForgetsEverything) {
  digi_dupe_remember(7);
  digi_dupe_clear();
  EXPECT_FALSE(digi_dupe_seen(7, 30));
}

// Full, the oldest entry makes room: the one after it is still there.
TEST_F(DigiDupe, FullMemoryOverwritesTheOldest) {
  for (uint16_t k = 0; k <= DIGI_DUPE_ENTRIES; ++k) {
    master_time = k * 100u;
    digi_dupe_remember(static_cast<uint16_t>(1000 + k));
  }
  EXPECT_FALSE(digi_dupe_seen(1000, 30));
  for (uint16_t k = 1; k <= DIGI_DUPE_ENTRIES; ++k) {
    EXPECT_TRUE(digi_dupe_seen(static_cast<uint16_t>(1000 + k), 30)) << k;
  }
}

// Entries of different ages leave in the order they came.
TEST_F(DigiDupe, OlderEntriesLeaveFirst) {
  digi_dupe_remember(1);
  master_time = 10000;
  digi_dupe_remember(2);
  master_time = 33000;
  EXPECT_FALSE(digi_dupe_seen(1, 30));
  EXPECT_TRUE(digi_dupe_seen(2, 30));
  master_time = 43000;
  EXPECT_FALSE(digi_dupe_seen(2, 30));
}

// A quiet channel for longer than the stamps run (262 s): the once-a-second
// aging has forgotten the entry, so it does not come back when its stamp
// does.
TEST_F(DigiDupe, ForgottenEntryDoesNotComeBackWithItsStamp) {
  digi_dupe_remember(0xBEEF);
  for (uint32_t t = 0; t <= 263000; t += 1000) {
    master_time = t;
    digi_dupe_expire(30);
  }
  master_time = 262144 + 500;  // the same stamp as at 500 ms
  EXPECT_FALSE(digi_dupe_seen(0xBEEF, 30));
}

// master_time wraps after 49.7 days; the stamps run on evenly across it.
TEST_F(DigiDupe, AcrossTheWrapOfMasterTime) {
  master_time = 0xFFFFFFFFu - 4000;
  digi_dupe_remember(0xCAFE);
  master_time = 20000;  // 24 s later
  EXPECT_TRUE(digi_dupe_seen(0xCAFE, 30));
  master_time = 29000;  // 33 s later
  EXPECT_FALSE(digi_dupe_seen(0xCAFE, 30));
}

}  // namespace
