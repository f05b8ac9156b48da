// The ledger of a velmora-net run: each frame sent, at each station in range
// of its sender, heard whole, lost to a collision, lost while that station
// transmitted or lost otherwise; collisions where a third station hears both.
#include "net/ledger.h"

#include <gtest/gtest.h>

#include "devices/afsk_gen.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

using namespace sim::net;
using sim::afsk_gen::Address;

constexpr vm::cycles_t END = vm::ms(600000);

vm::cycles_t s(double seconds) { return static_cast<vm::cycles_t>(seconds * vm::CORE_HZ); }

Bytes frame(const std::string& call, const std::string& info, const std::vector<Address>& path = {}) {
  return sim::afsk_gen::ui_frame({"APRS"}, {call}, path, info);
}

// A, B and C; `heard[rx][tx]` says who hears whom.
class Ledger : public ::testing::Test {
 protected:
  // The position in this list is the station number used by send(), deliver() and the report: 0 is
  // A, 1 is B, 2 is C. A test that wants a station to start late sets boot_at before run().
  std::vector<StationInfo> stations{{"A", "QX1AA", 0, 0}, {"B", "QX1BB", 0, 0}, {"C", "QX1CC", 0, 0}};
  // By default each station hears the other two. run() looks the table up when it is called, so a
  // test may still change it after send().
  bool heard[3][3] = {{false, true, true}, {true, false, true}, {true, true, false}};
  std::vector<Transmission> air;
  std::vector<Delivery> delivered;

  // The frames end one after the other, the last as the transmitter lets go.
  void send(size_t station, double from, double to, const std::vector<Bytes>& frames) {
    Transmission t{station, s(from), s(to), {}};
    // The time on the air is shared out equally: send(0, 10, 12, {f1, f2}) ends f1 at 11 and f2 at
    // 12, the moment of release.
    for (size_t k = 0; k < frames.size(); ++k) {
      const double end = from + (to - from) * static_cast<double>(k + 1) / static_cast<double>(frames.size());
      t.frames.push_back(sim::AirFrame{t.keyed_at, frames[k], s(end)});
    }
    air.push_back(t);
  }
  void deliver(size_t station, double at, const Bytes& f) { delivered.push_back(Delivery{station, s(at), f}); }
  // Clears neither air nor delivered, so a test can change heard or boot_at and call it again for
  // a second verdict on the same traffic.
  Report run() {
    return classify(
        stations, [this](size_t rx, size_t tx) { return heard[rx][tx]; }, air, delivered, END);
  }
};

// B's host gets the frame 0.2 s after its end, so it is whole there. C is in range too but its
// host gets nothing, and with no overlap and no transmission of its own to blame, the loss is
// Other.
TEST_F(Ledger, FrameAtTheHostIsHeardWholeElseLost) {
  const Bytes f = frame("QX1AA", ">one");
  send(0, 10, 11, {f});
  deliver(1, 11.2, f);
  const Report r = run();
  EXPECT_EQ(r.stations[0].sent, 1);
  EXPECT_EQ(r.stations[1].heard.in_range, 1);
  EXPECT_EQ(r.stations[1].heard.whole, 1);
  EXPECT_EQ(r.stations[2].heard.in_range, 1);
  EXPECT_EQ(r.stations[2].heard.other, 1);
  EXPECT_EQ(r.links[1][0].whole, 1);
  EXPECT_EQ(r.links[2][0].other, 1);
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].at, (std::vector<std::pair<size_t, Outcome>>{{1, Outcome::Whole}, {2, Outcome::Other}}));
  EXPECT_EQ(r.collisions, 0);
  EXPECT_NEAR(r.stations[0].air_s, 1.0, 1e-9);
  EXPECT_NEAR(r.channel_busy, 1.0 / 600, 1e-9);
}

TEST_F(Ledger, OverlapAtAThirdStationHearingBothIsACollision) {
  send(0, 10, 11, {frame("QX1AA", ">a")});
  send(2, 10.5, 11.5, {frame("QX1CC", ">c")});
  heard[0][2] = heard[2][0] = false;  // A and C are hidden from each other
  const Report r = run();
  EXPECT_EQ(r.stations[1].collisions, 1);
  EXPECT_EQ(r.collisions, 1);
  EXPECT_EQ(r.stations[1].heard.collided, 2);
  EXPECT_EQ(r.stations[0].collisions + r.stations[2].collisions, 0);
  EXPECT_NEAR(r.channel_busy, 1.5 / 600, 1e-9);  // the overlap counts once
}

// B hears A alone, so the overlap is no collision there. A and C do hear each other, but each was
// sending at the time and loses the other's frame as own_transmission.
TEST_F(Ledger, OverlapWithAStationNotHeardIsNoCollision) {
  send(0, 10, 11, {frame("QX1AA", ">a")});
  send(2, 10.5, 11.5, {frame("QX1CC", ">c")});
  heard[1][2] = false;  // B does not hear C
  const Report r = run();
  EXPECT_EQ(r.stations[1].collisions, 0);
  EXPECT_EQ(r.stations[1].heard.in_range, 1);
  EXPECT_EQ(r.stations[1].heard.other, 1);  // A's frame lost for another reason
  EXPECT_EQ(r.collisions, 0);               // A and C hear each other only while they send
  EXPECT_EQ(r.stations[0].heard.own_transmission, 1);
  EXPECT_EQ(r.stations[2].heard.own_transmission, 1);
}

// Delivery outranks overlap: A's frame reached B's host and is whole, although C keyed 0.1 s
// before it ended. C's frame was not delivered and is collided, and the collision itself still
// counts.
TEST_F(Ledger, FrameHeardWholeDespiteAnOverlapIsWhole) {
  const Bytes a = frame("QX1AA", ">strong");
  send(0, 10, 11, {a});
  send(2, 10.9, 12, {frame("QX1CC", ">c")});
  deliver(1, 11.1, a);
  const Report r = run();
  EXPECT_EQ(r.stations[1].heard.whole, 1);
  EXPECT_EQ(r.stations[1].heard.collided, 1);
  EXPECT_EQ(r.stations[1].collisions, 1);
}

// B boots at 20, after both early frames, so neither is in range of it. A's last frame ends 0.5 s
// before END and gets no outcome at C, yet it still counts as sent.
TEST_F(Ledger, StationsNotYetOnNorFramesAtTheEndAreCounted) {
  stations[1].boot_at = s(20);
  send(0, 10, 11, {frame("QX1AA", ">early")});  // B is off
  send(2, 10.5, 11.5, {frame("QX1CC", ">early")});
  send(0, 598.5, 599.5, {frame("QX1AA", ">late")});  // too near the end to tell
  const Report r = run();
  EXPECT_EQ(r.stations[1].heard.in_range, 0);
  EXPECT_EQ(r.stations[1].collisions, 0);
  EXPECT_EQ(r.stations[2].heard.in_range, 1);
  EXPECT_EQ(r.stations[0].sent, 2);
}

// Three identical frames end at 11, 21 and 31. The delivery at 21.3 goes to the second, the latest
// that had ended. By 29.9 that one is taken, and the delivery is not handed back to the first, so
// it stays unexplained.
TEST_F(Ledger, AFrameAtTheHostIsTheLatestOfItsKindBeforeIt) {
  const Bytes f = frame("QX1AA", ">same");
  send(0, 10, 11, {f});
  send(0, 20, 21, {f});
  send(0, 30, 31, {f});
  deliver(1, 21.3, f);
  deliver(1, 29.9, f);  // before the third began: nothing left for it
  const Report r = run();
  ASSERT_EQ(r.frames.size(), 3u);
  EXPECT_EQ(r.frames[0].at[0].second, Outcome::Other);
  EXPECT_EQ(r.frames[1].at[0].second, Outcome::Whole);
  EXPECT_EQ(r.frames[2].at[0].second, Outcome::Other);
  EXPECT_EQ(r.stations[1].unexplained, 1);
}

// Matching goes by the end of a frame, not its start: at 11.1 the second copy is already on the
// air but ends at 12, so the delivery belongs to the first and the second is left for 12.2.
TEST_F(Ledger, BackToBackCopiesAreEachMatchedToTheirOwnEnd) {
  const Bytes f = frame("QX1AA", ">again");
  send(0, 10, 11, {f});
  send(0, 11.05, 12, {f});
  deliver(1, 11.1, f);  // after the second began, before it ended
  deliver(1, 12.2, f);
  const Report r = run();
  EXPECT_EQ(r.stations[1].heard.whole, 2);
  EXPECT_EQ(r.stations[1].unexplained, 0);
}

// Nothing was on the air. The first delivery has B's own call as its source, the second a call
// that no station has.
TEST_F(Ledger, OwnReportsToTheHostAreNotUnexplainedOthersAre) {
  deliver(1, 5, frame("QX1BB", "=own position"));
  deliver(1, 6, frame("QX9ZZ", ">from nobody"));
  const Report r = run();
  EXPECT_EQ(r.stations[1].unexplained, 1);
  EXPECT_EQ(r.stations[1].heard.in_range, 0);
}

TEST_F(Ledger, FramesOfEveryTransmissionAreEachClassed) {
  const Bytes f1 = frame("QX1AA", ">1"), f2 = frame("QX1AA", ">2");
  send(0, 10, 12, {f1, f2});
  // Delivered at the very cycle in which the frame ends, which still counts as whole.
  deliver(1, 11, f1);
  const Report r = run();
  EXPECT_EQ(r.stations[0].sent, 2);
  EXPECT_EQ(r.stations[1].heard.whole, 1);
  EXPECT_EQ(r.stations[1].heard.other, 1);
}

// B's second frame has its own call as source, so it is sent but not digipeated. The delay runs
// from the end of the heard frame at 11 to B's keying at 12.5, which gives 1.5 s.
TEST_F(Ledger, RepeatsOfOthersFramesAreDigipeatedWithTheirDelay) {
  const Bytes heard_frame = frame("QX1AA", ">via", {{"WIDE1", 1}});
  const Bytes repeat = frame("QX1AA", ">via", {{"QX1BB", 0, true}, {"WIDE1", 0, true}});
  send(0, 10, 11, {heard_frame});
  send(1, 12.5, 13.5, {repeat, frame("QX1BB", ">own")});
  const Report r = run();
  EXPECT_EQ(r.stations[1].sent, 2);
  EXPECT_EQ(r.stations[1].digipeated, 1);
  EXPECT_NEAR(r.stations[1].repeat_delay_max_s, 1.5, 1e-9);
  EXPECT_EQ(r.stations[0].digipeated, 0);
  EXPECT_LT(r.stations[0].repeat_delay_max_s, 0);

  heard[1][0] = false;  // a repeat of what it never heard has no delay to tell
  EXPECT_LT(run().stations[1].repeat_delay_max_s, 0);
}

TEST_F(Ledger, CollisionsCountOnlyAtStationsThatAreOn) {
  stations[1].boot_at = s(30);
  send(0, 10, 11, {frame("QX1AA", ">a")});
  send(2, 10.5, 11.5, {frame("QX1CC", ">c")});
  EXPECT_EQ(run().collisions, 0);
  // B comes on just as the overlap begins. That is early enough to count, although A had been
  // sending since 10.
  stations[1].boot_at = s(10.5);
  EXPECT_EQ(run().collisions, 1);
}

struct StatsCase {
  const char* name;
  const char* answer;
  long dropped;
};

class LedgerDroppedBusy : public ::testing::TestWithParam<StatsCase> {};

TEST_P(LedgerDroppedBusy, IsReadFromTheStatsAnswer) {
  EXPECT_EQ(dropped_busy_of(GetParam().answer), GetParam().dropped);
}

// The key counts only in an answer to STATS and only as a whole name, wherever it stands:
// not-dropped-busy=9 gives 0, and so does dropped-busy=5 behind TXBUF.
INSTANTIATE_TEST_SUITE_P(
    Answers, LedgerDroppedBusy,
    ::testing::Values(
        StatsCase{"Counted", "STATS:heard=12 sent=3 digipeated=1 dropped-busy=4 host-dropped=0 busy%=31", 4},
        StatsCase{"Last", "STATS:heard=1 dropped-busy=17", 17}, StatsCase{"First", "STATS:dropped-busy=2 sent=3", 2},
        StatsCase{"None", "STATS:heard=12 sent=3", 0}, StatsCase{"NoAnswer", "", 0},
        StatsCase{"OtherQuery", "TXBUF:dropped-busy=5", 0},
        StatsCase{"NotANumber", "STATS:heard=1 dropped-busy=x sent=2", 0},
        StatsCase{"PartOfAnotherName", "STATS:not-dropped-busy=9", 0}),
    case_name);

}  // namespace
