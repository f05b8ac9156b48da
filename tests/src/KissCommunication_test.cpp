// KISS framing: escaping both ways, the host frame rejection rules, and the
// writers that build frames in place.
#include "KissCommunication.h"

#include <gtest/gtest.h>

#include <vector>

#include "channel_access.h"
#include "main.h"
#include "support/board_pin_probe.h"
#include "support/serial_bench.h"
#include "support/tx_queue.h"
#include "vm/usart.h"

namespace {

TEST(SendKISSToHost, EscapesFendAndFescOnly) {
  std::vector<uint8_t> frame{0x82, 0xC0, 0x7E, 0xDB, 0x1B, 0xDC};
  uint8_t out[32];
  const int32_t n = SendKISSToHost(frame.data(), static_cast<uint16_t>(frame.size()), out, sizeof out);
  const std::vector<uint8_t> expected{0xC0, 0x00, 0x82, 0xDB, 0xDC, 0x7E, 0xDB, 0xDD, 0x1B, 0xDC, 0xC0};
  ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), expected);
}

TEST(SendKISSToHost, RejectsWhatDoesNotFitTheBuffer) {
  uint8_t out[16];
  std::vector<uint8_t> plain(sizeof out, 'a');
  EXPECT_EQ(SendKISSToHost(plain.data(), sizeof out - 3, out, sizeof out), int32_t{sizeof out});
  EXPECT_EQ(SendKISSToHost(plain.data(), sizeof out - 2, out, sizeof out), KISS_TOO_LONG_FRM);
  EXPECT_EQ(SendKISSToHost(plain.data(), sizeof out, out, sizeof out), KISS_TOO_LONG_FRM);
  // An escape pair that fills the buffer up to the closing FEND, and one
  // that leaves no room for it.
  std::vector<uint8_t> escaped(sizeof out - 4, 'a');
  escaped.back() = 0xC0;
  EXPECT_EQ(SendKISSToHost(escaped.data(), static_cast<uint16_t>(escaped.size()), out, sizeof out),
            int32_t{sizeof out});
  escaped.insert(escaped.begin(), 'a');
  EXPECT_EQ(SendKISSToHost(escaped.data(), static_cast<uint16_t>(escaped.size()), out, sizeof out),
            KISS_TOO_LONG_FRM);
}

// Host frames come as the station receives them: on the host port's line,
// through its receive interrupt into the ring, and from there through the
// loop's step into the modem's queue on a powered board (PTT, tone clock).
// The tone interrupt has not taken a byte of the queue yet when it is read.
// The framing rules alone: with FullDuplex a frame goes at once, without a
// wait for the channel (tests/station/channel_access_station_test.cpp).
class HostFrame : public ::testing::Test {
 protected:
  // On a board just powered on, with the host reception armed as at
  // start-up: puts `host` on the line, lets it arrive, then runs the loop's
  // step once for each frame the bytes can hold. True when one went to the
  // transmitter.
  bool sent(const std::vector<uint8_t>& host) {
    serial_bench_bring_up();
    main_modem_init();
    channel_full_duplex = 1;
    kiss_host_rx_arm(main_kiss_srl_ctx_ptr);
    vm::usart1().inject(host.data(), host.size());
    vm::run_for(vm::usart1().char_time() * (host.size() + 1));
    bool any = false;
    for (const uint8_t c : host) {
      if (c == FEND) {
        any = kiss_host_rx_poll(&main_ax25, &main_afsk) || any;
      }
    }
    return any;
  }
};

TEST_F(HostFrame, DataFrameIsQueuedWithAFreshFcsAndTransmitted) {
  const std::vector<uint8_t> frame{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60,
                                   0x86, 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0, 'h', 'i'};
  std::vector<uint8_t> host{0xC0, 0x00};
  host.insert(host.end(), frame.begin(), frame.end());
  host.push_back(0xC0);
  const uint16_t before = tx10m;
  EXPECT_TRUE(sent(host));
  EXPECT_EQ(drain_tx_queue(main_afsk), queued_frame(with_fcs(frame)));
  EXPECT_TRUE(main_afsk.sending);
  EXPECT_EQ(tx10m - before, 1);  // counted once, by the transmitter start
  EXPECT_TRUE(board_pin_shows_active(BOARD_PTT)) << "PTT keyed";
}

// APRS <- NOCALL, UI, no layer 3.
const std::vector<uint8_t> UI_HEADER{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C,
                                     0x9E, 0x86, 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0};

TEST_F(HostFrame, UnescapesAndDropsUnknownEscapes) {
  std::vector<uint8_t> host{0xC0, 0x00};
  host.insert(host.end(), UI_HEADER.begin(), UI_HEADER.end());
  host.insert(host.end(), {'a', 0xDB, 0xDC, 'b', 0xDB, 0xDD, 'c', 0xDB, 0x41, 'd', 0xC0});
  std::vector<uint8_t> frame = UI_HEADER;
  frame.insert(frame.end(), {'a', 0xC0, 'b', 0xDB, 'c', 'd'});
  EXPECT_TRUE(sent(host));
  EXPECT_EQ(drain_tx_queue(main_afsk), queued_frame(with_fcs(frame)));
}

std::vector<uint8_t> with_kiss(std::vector<uint8_t> frame) {
  frame.insert(frame.begin(), {0xC0, 0x00});
  frame.push_back(0xC0);
  return frame;
}

// A whole UI frame whose closing FEND follows a FESC, then the data of a
// second frame and its FEND: joined, they would make one good frame.
std::vector<uint8_t> fend_after_fesc_then_frame() {
  std::vector<uint8_t> host = with_kiss(UI_HEADER);
  host.back() = 0xDB;
  host.insert(host.end(), {0xC0, 0x00, 'b', 0xC0});
  return host;
}

// The shortest UI frame behind command byte `command`.
std::vector<uint8_t> port_frame(uint8_t command) {
  std::vector<uint8_t> host = with_kiss(UI_HEADER);
  host[1] = command;
  return host;
}

TEST_F(HostFrame, RejectionRules) {
  std::vector<uint8_t> longest(299, 'x');
  longest.front() = 0xC0;
  longest[1] = 0x00;
  longest.back() = 0xC0;
  std::vector<uint8_t> too_long = longest;
  too_long.insert(too_long.begin() + 2, 'x');

  struct Case {
    const char* what;
    std::vector<uint8_t> host;
    bool sent;
  } cases[] = {
      {"299 bytes", longest, true},
      {"300 bytes", too_long, false},
      {"command 0x01 (TX delay)", {0xC0, 0x01, 0x32, 0xC0}, false},
      {"data frame for port 1", {0xC0, 0x10, 'a', 'b', 0xC0}, false},
      {"return from KISS", {0xC0, 0xFF, 0xC0}, false},
      {"no opening FEND", {0x00, 'a', 'b', 0xC0}, false},
      {"cut before its closing FEND", {0xC0, 0x00, 'a', 'b', 'c'}, false},
      {"cut inside an escape", {0xC0, 0x00, 'a', 0xDB}, false},
      // Never one frame of two: the FEND after the FESC ends the first.
      {"FEND after FESC, then a frame", fend_after_fesc_then_frame(), false},
      {"only a FEND", {0xC0}, false},
      // Closed by a FEND but not the shape of a frame: the host cut it short.
      {"empty data frame", {0xC0, 0x00, 0xC0}, false},
      {"cut in the address field", {0xC0, 0x00, 0x82, 0xA0, 0xA4, 0xC0}, false},
      {"addresses without control byte", with_kiss(std::vector<uint8_t>(UI_HEADER.begin(), UI_HEADER.begin() + 14)),
       false},
      {"UI frame without PID", with_kiss(std::vector<uint8_t>(UI_HEADER.begin(), UI_HEADER.begin() + 15)),
       false},
      {"shortest UI frame", with_kiss(UI_HEADER), true},
      // A whole frame behind a command byte other than data on port 0.
      {"frame for port 1", port_frame(0x10), false},
      {"frame behind a TX delay command", port_frame(0x01), false},
  };
  for (const Case& c : cases) {
    const uint16_t before = tx10m;
    EXPECT_EQ(sent(c.host), c.sent) << c.what;
    const bool queued = !drain_tx_queue(main_afsk).empty();
    EXPECT_EQ(queued, c.sent) << c.what;
    EXPECT_EQ(tx10m != before, c.sent) << c.what;
  }
}

TEST_F(HostFrame, FrameThatCannotBeQueuedWholeIsRejected) {
  // 200 flag bytes need 400 queue bytes with their escapes, 256 need 512.
  for (const auto& [count, result] : {std::pair{200, true}, std::pair{256, false}}) {
    std::vector<uint8_t> host{0xC0, 0x00};
    host.insert(host.end(), count, 0x7E);
    host.push_back(0xC0);
    EXPECT_EQ(sent(host), result) << count;
    const std::vector<uint8_t> q = drain_tx_queue(main_afsk);
    if (result) {
      EXPECT_EQ(q, queued_frame(with_fcs(std::vector<uint8_t>(count, 0x7E))));
    } else {
      EXPECT_TRUE(q.empty());
    }
  }
}

TEST(KissWriters, PutCharEscapesOnlyFendAndFesc) {
  for (uint8_t c : {0x7E, 0x7F, 0x1B, 0x00, 0xDC}) {
    uint8_t out[4] = {};
    uint16_t n = 0;
    EXPECT_EQ(kiss_put_char(c, out, sizeof out, &n, nullptr), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out[0], c);
  }
  uint8_t out[4] = {};
  uint16_t n = 0;
  uint16_t crc = 0xFFFF;
  (void)kiss_put_char(0xC0, out, sizeof out, &n, &crc);
  (void)kiss_put_char(0xDB, out, sizeof out, &n, &crc);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{0xDB, 0xDC, 0xDB, 0xDD}));
  EXPECT_EQ(crc, test_crc_step(0xDB, test_crc_step(0xC0, 0xFFFF)));
  EXPECT_EQ(kiss_put_char('a', out, sizeof out, &n, &crc), 1);
  EXPECT_EQ(kiss_put_char_nocheck('a', out, sizeof out, &n, nullptr), 1);
  EXPECT_EQ(n, 4);
}

}  // namespace
