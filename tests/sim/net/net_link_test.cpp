// The messages between velmora-net and its stations: what goes in comes
// out, and a broken stream is refused, not read past its end.
#include "net/net_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

namespace {

using namespace sim::net;

// Nearly all messages are decoded into a fresh object, so a field that encode or decode left out
// would show up as its default value.
TEST(NetLink, EveryMessageReadsBackAsItWasWritten) {
  Start start;
  start.boot_at = vm::ms(1230);
  start.until = vm::ms(600000);
  start.full_duplex = true;
  start.stats_at = vm::ms(595000);
  start.traffic = {{vm::ms(5000), {0xC0, 0x00, 0x41, 0xC0}}, {vm::ms(9000), {0xC0, 0x00, 0xC0}}};
  start.resets = {vm::ms(60000), vm::ms(90001)};
  Start s2;
  ASSERT_TRUE(decode(encode(start), s2));
  EXPECT_EQ(s2.boot_at, start.boot_at);
  EXPECT_EQ(s2.until, start.until);
  EXPECT_TRUE(s2.full_duplex);
  EXPECT_EQ(s2.stats_at, start.stats_at);
  ASSERT_EQ(s2.traffic.size(), 2u);
  EXPECT_EQ(s2.traffic[1].at, vm::ms(9000));
  EXPECT_EQ(s2.traffic[1].kiss, (Bytes{0xC0, 0x00, 0xC0}));
  EXPECT_EQ(s2.resets, start.resets);

  Hello h2;
  ASSERT_TRUE(decode(encode(Hello{"QX6DIG", 10}), h2));
  EXPECT_EQ(h2.call, "QX6DIG");
  EXPECT_EQ(h2.ssid, 10);

  Boot b2;
  ASSERT_TRUE(decode(encode(Boot{vm::ms(7), "watchdog"}), b2));
  EXPECT_EQ(b2.at, vm::ms(7));
  EXPECT_EQ(b2.cause, "watchdog");

  // The second frame has no bytes: it must still keep its place in the list and its two times.
  Air air{vm::ms(100), vm::ms(900), {{vm::ms(100), {1, 2, 3}, vm::ms(500)}, {vm::ms(100), {}, vm::ms(850)}}};
  Air a2;
  ASSERT_TRUE(decode(encode(air), a2));
  EXPECT_EQ(a2.keyed_at, air.keyed_at);
  EXPECT_EQ(a2.released_at, air.released_at);
  ASSERT_EQ(a2.frames.size(), 2u);
  EXPECT_EQ(a2.frames[0].bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(a2.frames[0].end, vm::ms(500));
  EXPECT_EQ(a2.frames[1].end, vm::ms(850));
  EXPECT_EQ(a2.frames[1].at, vm::ms(100));

  HostFrame k2;
  ASSERT_TRUE(decode(encode(HostFrame{vm::ms(3), 0x06, {'S', 'T'}}), k2));
  EXPECT_EQ(k2.at, vm::ms(3));
  EXPECT_EQ(k2.command, 0x06);
  EXPECT_EQ(k2.data, (Bytes{'S', 'T'}));

  // Audio serves both directions: codes travel with encode_input, levels with encode_end, and the
  // vector not in use stays empty. Marking the first and last sample makes a shifted or shortened
  // block show.
  Audio in{42, std::vector<uint16_t>(QUANTUM_SAMPLES), {}};
  in.codes[0] = 1;
  in.codes[QUANTUM_SAMPLES - 1] = 4095;
  Audio in2;
  ASSERT_TRUE(decode_input(encode_input(in), in2));
  EXPECT_EQ(in2.quantum, 42u);
  EXPECT_EQ(in2.codes, in.codes);
  // in2 still holds the codes of quantum 42, so decode_input has to empty them; otherwise silence
  // would come out as the previous block.
  ASSERT_TRUE(decode_input(encode_input(Audio{43, {}, {}}), in2));
  EXPECT_TRUE(in2.codes.empty());  // silence

  Audio out{44, {}, std::vector<int16_t>(QUANTUM_SAMPLES, NO_CARRIER)};
  out.levels[1] = -2040;
  Audio out2;
  ASSERT_TRUE(decode_end(encode_end(out), out2));
  EXPECT_EQ(out2.quantum, 44u);
  EXPECT_EQ(out2.levels, out.levels);
}

// A payload has to be used up exactly: one byte too few and one byte too many are both refused.
TEST(NetLink, CutOrOverlongPayloadsAndOtherTypesAreRefused) {
  Message m = encode(Air{1, 2, {{1, {1, 2, 3}, 2}}});
  Air a;
  Message cut = m;
  cut.payload.pop_back();
  EXPECT_FALSE(decode(cut, a));
  Message longer = m;
  longer.payload.push_back(0);
  EXPECT_FALSE(decode(longer, a));
  Hello h;
  EXPECT_FALSE(decode(m, h));
  // A count of frames far beyond what the payload holds.
  Message lying = m;
  // The count begins at byte 16, behind the two times. The decoder has to hold it against the
  // bytes that are left before relying on it.
  lying.payload[16] = 0xFF;
  EXPECT_FALSE(decode(lying, a));
  Audio audio;
  Message half = encode_input(Audio{1, std::vector<uint16_t>(QUANTUM_SAMPLES), {}});
  half.payload.resize(half.payload.size() / 2);
  EXPECT_FALSE(decode_input(half, audio));
  // Input and end messages both decode into an Audio, so the message type has to tell them apart.
  EXPECT_FALSE(decode_end(encode_input(Audio{1, {}, {}}), audio));
}

class NetLinkPipe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) {
      ::close(fds_[1]);
    }
  }
  // The reader sees the end of the stream only once the write end is closed. The -1 keeps TearDown
  // from closing the same number twice, when it might already belong to another file.
  void close_writer() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

// Nothing is read until flush() has returned, so all twenty messages must fit in the pipe's
// buffer, 64 KiB by default on Linux. Even quanta carry a full block and odd ones none, so both
// sizes follow each other.
TEST_F(NetLinkPipe, MessagesOfOneFlushArriveInOrder) {
  Link out(-1, fds_[1]);
  Link in(fds_[0], -1);
  for (uint64_t q = 0; q < 20; ++q) {
    out.send(encode_end(Audio{
        q, {}, q % 2 == 0 ? std::vector<int16_t>(QUANTUM_SAMPLES, static_cast<int16_t>(q)) : std::vector<int16_t>{}}));
  }
  ASSERT_TRUE(out.flush()) << out.error();
  close_writer();
  for (uint64_t q = 0; q < 20; ++q) {
    Message m;
    ASSERT_TRUE(in.receive(m)) << q << ": " << in.error();
    Audio a;
    ASSERT_TRUE(decode_end(m, a));
    EXPECT_EQ(a.quantum, q);
    EXPECT_EQ(a.levels.size(), q % 2 == 0 ? QUANTUM_SAMPLES : 0u);
  }
  Message m;
  EXPECT_FALSE(in.receive(m));
  EXPECT_EQ(in.error(), "end of stream");
}

TEST_F(NetLinkPipe, AStreamCutInAMessageOrWithABadHeaderEnds) {
  const Message m = encode(Hello{"QX1AA", 0});
  // A header is the type byte and a four-byte length, low byte first. This payload is short enough
  // for the first length byte to hold its size.
  const uint8_t header[5] = {static_cast<uint8_t>(m.type), static_cast<uint8_t>(m.payload.size()), 0, 0, 0};
  ASSERT_EQ(::write(fds_[1], header, 5), 5);
  ASSERT_EQ(::write(fds_[1], m.payload.data(), 3), 3);  // and no more
  close_writer();
  Link in(fds_[0], -1);
  Message got;
  EXPECT_FALSE(in.receive(got));
  EXPECT_EQ(in.error(), "end of stream");
}

// The write end stays open while receive() runs, so the refusal must come from the five header
// bytes alone: waiting for the 4294967295 bytes announced for Air would hang the test.
TEST_F(NetLinkPipe, UnknownTypeOrHugeLengthIsABrokenStream) {
  const uint8_t bad[2][5] = {{0x77, 0, 0, 0, 0}, {static_cast<uint8_t>(MessageType::Air), 0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto& header : bad) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], header, 5), 5);
    Link in(p[0], -1);
    Message got;
    EXPECT_FALSE(in.receive(got));
    EXPECT_EQ(in.error(), "broken stream");
    ::close(p[0]);
    ::close(p[1]);
  }
}

TEST(NetLink, WritingToAGoneReaderFails) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  Link out(-1, p[1]);
  out.send(encode(Hello{"QX1AA", 0}));
  // Writing to a pipe without a reader raises SIGPIPE, which ends the process by default. While it
  // is ignored the write fails with an error instead, which flush() can report. The old handler is
  // put back for the tests that follow.
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(out.flush());
  std::signal(SIGPIPE, old);
  EXPECT_NE(out.error().find("write"), std::string::npos) << out.error();
  ::close(p[1]);
}

}  // namespace
