// AX.25 encoder: the exact queue bytes, escaping, FCS, address fields.
#include "aprs/ax25_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KissCommunication.h"
#include "support/tx_queue.h"

namespace {

// Copies at most six characters; shorter names keep zero bytes behind them, which the encoder
// sends as spaces. The ssid is stored as given, so a case can also set bit 0x40 in it.
AX25Call call(const char* c, uint8_t ssid) {
  AX25Call a{};
  std::memcpy(a.call, c, std::strlen(c) < 6 ? std::strlen(c) : 6);
  a.ssid = ssid;
  return a;
}

class Ax25Encoder : public ::testing::Test {
 protected:
  void SetUp() override {
    AFSK_Init(&afsk);
    ax25_init(&ctx, &afsk, false, nullptr);
  }
  Afsk afsk;
  AX25Ctx ctx;
};

TEST_F(Ax25Encoder, ExampleFrameIsQueuedByteForByte) {
  const AX25Call path[] = {call("APRS", 0), call("N0CALL", 0)};
  ax25_sendVia(&ctx, path, 2, "a", 1);
  // Characters go out shifted left by one bit: 'A' (0x41) becomes 0x82 and a padding space 0x40.
  // The last address ends in 0x61 instead of 0x60 to mark the end of the path, and the FCS follows
  // low byte first.
  const std::vector<uint8_t> frame{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60, 0x86,
                                   0x82, 0x98, 0x98, 0x61, 0x03, 0xF0, 0x61, 0xC4, 0x15};
  std::vector<uint8_t> expected{0x7E};
  expected.insert(expected.end(), frame.begin(), frame.end());
  expected.push_back(0x7E);
  EXPECT_EQ(drain_tx_queue(afsk), expected);

  uint16_t crc = 0xFFFF;
  for (uint8_t b : frame) {
    crc = test_crc_step(b, crc);
  }
  // Running the CRC on over the FCS itself leaves the fixed HDLC remainder, which confirms both
  // the value and its byte order.
  EXPECT_EQ(crc, 0xF0B8);
}

TEST_F(Ax25Encoder, MarkerBytesAreEscapedAndCountedOnce) {
  const AX25Call path[] = {call("APRS", 0), call("N0CALL", 0)};
  for (uint8_t special : {0x7E, 0x7F, 0x1B}) {
    const uint8_t payload[] = {'x', special, 'y'};
    ax25_sendVia(&ctx, path, 2, payload, sizeof payload);
    // The FCS covers the plain bytes: with_fcs sees the marker once, and queued_frame puts in the
    // escapes afterwards.
    std::vector<uint8_t> frame{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60,
                               0x86, 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0, 'x', special, 'y'};
    EXPECT_EQ(drain_tx_queue(afsk), queued_frame(with_fcs(frame))) << int{special};
  }
}

TEST_F(Ax25Encoder, FcsBytesGoThroughTheSameEscaping) {
  // Find payloads whose FCS holds a marker byte, low and high.
  int found_low = 0, found_high = 0;
  // Counts through three-byte frames until a marker has turned up in a low and in a high FCS byte,
  // possibly in the same frame. Frames with neither are skipped unsent.
  for (uint32_t n = 0; n < 200000 && (found_low == 0 || found_high == 0); ++n) {
    const std::vector<uint8_t> frame{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                     static_cast<uint8_t>(n >> 16)};
    const uint16_t fcs = test_fcs(frame);
    const bool low = (fcs & 0xFF) == 0x7E || (fcs & 0xFF) == 0x1B;
    const bool high = (fcs >> 8) == 0x7F || (fcs >> 8) == 0x1B;
    if (!low && !high) {
      continue;
    }
    found_low += low;
    found_high += high;
    ax25_sendRaw(&ctx, frame.data(), static_cast<uint16_t>(frame.size()));
    EXPECT_EQ(drain_tx_queue(afsk), queued_frame(with_fcs(frame)));
    EXPECT_EQ(ax25_raw_queue_len(frame.data(), 3), queued_frame(with_fcs(frame)).size());
  }
  EXPECT_GT(found_low, 0);
  EXPECT_GT(found_high, 0);
}

// The seventh byte is 0x60 | ssid << 1, plus 1 for the last address: ssid 0x41 gives 0x82 | 0x60 =
// 0xE2, and 15 as the last gives 0x1E | 0x60 | 1 = 0x7F.
TEST_F(Ax25Encoder, AddressFields) {
  struct Case {
    AX25Call addr;
    bool last;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {call("WIDE1", 0x40 | 1), false, {0xAE, 0x92, 0x88, 0x8A, 0x62, 0x40, 0xE2}},
      {call("WIDE1", 0x40), false, {0xAE, 0x92, 0x88, 0x8A, 0x62, 0x40, 0xE0}},
      {call("WIDE1", 0x40), true, {0xAE, 0x92, 0x88, 0x8A, 0x62, 0x40, 0xE1}},
      {call("QX4STN", 15), true, {0xA2, 0xB0, 0x68, 0xA6, 0xA8, 0x9C, 0x7F}},  // 0x7F: escaped
      {call("ab", 0), false, {0xC2, 0xC4, 0x40, 0x40, 0x40, 0x40, 0x60}},    // not upper-cased
  };
  for (const Case& c : cases) {
    ax25_sendCall(&ctx, &c.addr, c.last);
    std::vector<uint8_t> expected;
    for (uint8_t b : c.bytes) {
      if (b == 0x7F) {
        expected.push_back(0x1B);
      }
      expected.push_back(b);
    }
    EXPECT_EQ(drain_tx_queue(afsk), expected);
  }
}

// With no bytes to cover, the CRC register keeps its start value 0xFFFF, whose complement is the
// FCS 0x0000.
TEST_F(Ax25Encoder, EmptyRawFrameHoldsOnlyItsFcs) {
  ax25_sendRaw(&ctx, nullptr, 0);
  EXPECT_EQ(drain_tx_queue(afsk), (std::vector<uint8_t>{0x7E, 0x00, 0x00, 0x7E}));
}

TEST_F(Ax25Encoder, FullQueueDropsBytesInsteadOfOverwriting) {
  std::vector<uint8_t> big(600, 'z');
  ax25_sendRaw(&ctx, big.data(), static_cast<uint16_t>(big.size()));
  // The ring holds one byte less than its buffer size. The 600 bytes with flags and FCS exceed
  // that, so the queue ends up exactly full.
  EXPECT_EQ(drain_tx_queue(afsk).size(), CONFIG_AFSK_TX_BUFLEN - 1u);
}

// ax25_via_queue_len counts exactly what ax25_sendVia queues: escapes in
// addresses (SSID 15 before the last address is 0x7E), payload and FCS.
TEST_F(Ax25Encoder, ViaQueueLengthIsWhatSendViaQueues) {
  const AX25Call short_path[] = {call("APRS", 0), call("N0CALL", 0)};
  const AX25Call digi_path[] = {call("APRS", 0), call("N0CALL", 15), call("QX4STN", 0x40), call("WIDE1", 0x40),
                                call("WIDE2", 1)};
  // The 200 markers double to 400 queued bytes. They must still fit, since a full queue drops
  // bytes and the two lengths would differ.
  std::vector<std::vector<uint8_t>> payloads = {{}, {'a'}, std::vector<uint8_t>(200, 0x7E)};
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) {
    all[i] = static_cast<uint8_t>(i);
  }
  payloads.push_back(all);
  for (uint32_t n = 0; n < 3000; ++n) {  // among them payloads whose FCS needs an escape
    payloads.push_back({static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
  }
  int fcs_escapes = 0;
  for (const auto& p : payloads) {
    for (const auto& [path, len] : {std::pair{short_path, 2}, std::pair{digi_path, 5}}) {
      const uint16_t counted = ax25_via_queue_len(path, len, p.data(), static_cast<uint16_t>(p.size()));
      ax25_sendVia(&ctx, path, len, p.data(), static_cast<uint16_t>(p.size()));
      const size_t queued = drain_tx_queue(afsk).size();
      ASSERT_EQ(counted, queued) << p.size() << " bytes via " << len;
      const auto marker = [](uint8_t b) { return b == 0x7E || b == 0x7F || b == 0x1B; };
      // On the short path 22 is the length without escapes: two flags, 14 address bytes, control
      // and PID, two payload and two FCS bytes. Its addresses hold no marker and payloads with one
      // are left out, so anything above 22 is an FCS escape.
      fcs_escapes += len == 2 && p.size() == 2 && !marker(p[0]) && !marker(p[1]) && counted > 2 + 7 * 2 + 2 + 2 + 2;
    }
  }
  EXPECT_GT(fcs_escapes, 0);
}

TEST(Ax25SendViaToBuffer, BuildsTheKissFrame) {
  const AX25Call path[] = {call("APRS", 0), call("N0CALL", 0), call("WIDE1", 1)};
  const uint8_t payload[] = {'a', 0xC0, 0xDB, 0x7E};
  uint8_t out[64];
  const uint16_t n = ax25_sendVia_toBuffer(path, 3, payload, sizeof payload, out, sizeof out);
  // The KISS frame carries no FCS and no HDLC flags. 0xC0 becomes 0xDB 0xDC and 0xDB becomes 0xDB
  // 0xDD, while 0x7E passes unchanged, being special only to HDLC.
  const std::vector<uint8_t> expected{0xC0, 0x00, 0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60,
                                      0x86, 0x82, 0x98, 0x98, 0x60, 0xAE, 0x92, 0x88, 0x8A, 0x62, 0x40,
                                      0x63, 0x03, 0xF0, 'a',  0xDB, 0xDC, 0xDB, 0xDD, 0x7E, 0xC0};
  // 2 leading bytes, 7 per address, control and PID, escaped payload, FEND.
  ASSERT_EQ(n, 2 + 3 * 7 + 2 + 6 + 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), expected);
}

TEST(Ax25SendViaToBuffer, TooSmallBufferIsCutWithoutClosingFend) {
  const AX25Call path[] = {call("APRS", 0), call("N0CALL", 0)};
  // The whole frame would take 2 + 14 + 2 + 5 + 1 = 24 bytes. A limit of 20 cuts the text after
  // "he", and the 21st byte is there to reveal a write past the limit.
  uint8_t out[21];
  std::memset(out, 0xAA, sizeof out);
  const uint16_t n = ax25_sendVia_toBuffer(path, 2, "hello", 5, out, 20);
  EXPECT_EQ(n, 20);
  EXPECT_NE(out[19], FEND);
  EXPECT_EQ(out[20], 0xAA);  // nothing beyond the given size
}

}  // namespace
