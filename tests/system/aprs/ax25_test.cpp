// The AX.25 receiver: frames out of the modem's queue, the FCS check, the
// decoder, the carrier heuristics and the one-slot mailbox.
#include "aprs/ax25.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "devices/afsk_gen.h"
#include "aprs/crc.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

using sim::afsk_gen::Address;
using sim::afsk_gen::Bytes;

std::vector<AX25Msg*> g_hooked;
void record_hook(AX25Msg* msg) { g_hooked.push_back(msg); }

class Ax25Rx : public ::testing::Test {
 protected:
  void SetUp() override {
    AFSK_Init(&afsk);
    ax25_init(&ctx, &afsk, false, record_hook);
    std::memset(static_cast<void*>(&ax25_rxed_frame), 0, sizeof ax25_rxed_frame);
    ax25_new_msg_rx_flag = 0;
    g_hooked.clear();
  }
  // Queue bytes as the deframer does: markers as they are, data escaped.
  // The receiver drains whenever the queue fills, as it does at 3200 Hz.
  void marker(uint8_t m) { put(m); }
  void data(const Bytes& bytes) {
    for (const uint8_t c : bytes) {
      if (c == HDLC_FLAG || c == HDLC_RESET || c == AX25_ESC) {
        put(AX25_ESC);
      }
      put(c);
    }
  }
  void put(uint8_t c) {
    if (fifo_isfull(&afsk.rx_fifo)) {
      ax25_poll(&ctx);
    }
    fifo_push(&afsk.rx_fifo, c);
  }
  // Receive passes until the queue is drained and a good frame has reached
  // the mailbox, which takes a pass per chunk of it.
  void passes() {
    for (int i = 0; i < CONFIG_AX25_FRAME_BUF_LEN; ++i) {
      ax25_poll(&ctx);
      if (ctx.deliver_len == 0) {
        return;
      }
    }
    FAIL() << "the delivery never finished";
  }
  // A frame between flags, drained in one pass.
  void receive(const Bytes& with_fcs) {
    marker(HDLC_FLAG);
    data(with_fcs);
    marker(HDLC_FLAG);
    passes();
  }
  // Takes the frame out of the mailbox as the main loop does.
  void take() { ax25_new_msg_rx_flag = 0; }

  static Bytes aprs_frame(const std::string& info) {
    return sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL", 7}, {{"WIDE1", 1}, {"WIDE2", 1}}, info);
  }
  static std::string call(const AX25Call& c) { return std::string(c.call, strnlen(c.call, sizeof c.call)); }

  Afsk afsk{};
  AX25Ctx ctx{};
};

TEST_F(Ax25Rx, InitClearsAndPresetsTheRegisters) {
  ctx.frm_len = 99;
  ctx.sync = true;
  ax25_init(&ctx, &afsk, true, nullptr);
  EXPECT_EQ(ctx.afsk, &afsk);
  EXPECT_EQ(ctx.frm_len, 0);
  EXPECT_FALSE(ctx.sync);
  EXPECT_TRUE(ctx.raw);
  EXPECT_EQ(ctx.hook, nullptr);
  EXPECT_EQ(ctx.crc_in, 0xFFFF);
  EXPECT_EQ(ctx.crc_out, 0xFFFF);
}

TEST_F(Ax25Rx, DecodesAddressesPathAndInfo) {
  const Bytes frame = aprs_frame("!4903.50N/07201.75W-Test");
  receive(sim::afsk_gen::with_fcs(frame));
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  ASSERT_EQ(g_hooked, std::vector<AX25Msg*>{&ax25_rxed_frame});
  const AX25Msg& m = ax25_rxed_frame;
  EXPECT_EQ(0, std::memcmp(m.dst.call, "APRS\0\0", 6));
  EXPECT_EQ(m.dst.ssid, 0);
  EXPECT_EQ(call(m.src), "N0CALL");
  EXPECT_EQ(m.src.ssid, 7);
  ASSERT_EQ(m.rpt_cnt, 2);
  EXPECT_EQ(call(m.rpt_lst[0]), "WIDE1");
  EXPECT_EQ(m.rpt_lst[1].ssid, 1);
  EXPECT_FALSE(AX25_REPEATED(&m, 0));
  EXPECT_FALSE(AX25_REPEATED(&m, 1));
  EXPECT_EQ(m.ctrl, AX25_CTRL_UI);
  EXPECT_EQ(m.pid, AX25_PID_NOLAYER3);
  ASSERT_EQ(m.len, 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.info), m.len), "!4903.50N/07201.75W-Test");
  EXPECT_EQ(m.raw_msg_len, static_cast<int16_t>(frame.size() + 2));
  EXPECT_EQ(0, std::memcmp(m.raw_data, sim::afsk_gen::with_fcs(frame).data(), frame.size() + 2));
  EXPECT_EQ(m.raw_data[frame.size() + 2], 0);
}

TEST_F(Ax25Rx, RepeatedBitsFollowThePath) {
  receive(sim::afsk_gen::with_fcs(
      sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL"}, {{"DIGI1", 0, true}, {"DIGI2", 3, true}, {"WIDE2", 1}}, ">hi")));
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  EXPECT_EQ(ax25_rxed_frame.rpt_cnt, 3);
  EXPECT_TRUE(AX25_REPEATED(&ax25_rxed_frame, 0));
  EXPECT_TRUE(AX25_REPEATED(&ax25_rxed_frame, 1));
  EXPECT_FALSE(AX25_REPEATED(&ax25_rxed_frame, 2));
  EXPECT_EQ(ax25_rxed_frame.rpt_lst[1].ssid, 3);
}

TEST_F(Ax25Rx, NineRepeatersDecodeEightAndStopAtTheControlByte) {
  std::vector<Address> path;
  for (int i = 0; i < 9; ++i) {
    path.push_back({"RPT" + std::to_string(i), static_cast<uint8_t>(i)});
  }
  receive(sim::afsk_gen::with_fcs(sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL"}, path, "info")));
  EXPECT_EQ(ax25_rxed_frame.rpt_cnt, AX25_MAX_RPT);
  EXPECT_EQ(call(ax25_rxed_frame.rpt_lst[7]), "RPT7");
  EXPECT_EQ(ax25_rxed_frame.ctrl, 'R' << 1);  // the ninth address's first byte
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_TRUE(g_hooked.empty());
}

TEST_F(Ax25Rx, LengthLimits) {
  // 14 address bytes, control, PID and the FCS: the shortest frame.
  const Bytes shortest = sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL"}, {}, "");
  ASSERT_EQ(sim::afsk_gen::with_fcs(shortest).size(), AX25_MIN_FRAME_LEN);
  receive(sim::afsk_gen::with_fcs(shortest));
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  EXPECT_EQ(ax25_rxed_frame.len, 0);
  take();

  // One byte fewer, with a good FCS over it.
  receive(sim::afsk_gen::with_fcs(Bytes(shortest.begin(), shortest.end() - 1)));
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);

  // The longest: 512 bytes between flags.
  const Bytes longest = aprs_frame(std::string(512 - 30 - 2, 'L'));
  ASSERT_EQ(sim::afsk_gen::with_fcs(longest).size(), CONFIG_AX25_FRAME_BUF_LEN);
  receive(sim::afsk_gen::with_fcs(longest));
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  EXPECT_EQ(ax25_rxed_frame.len, 512 - 30 - 2);
  EXPECT_EQ(ax25_rxed_frame.raw_msg_len, 512);
  take();
}

TEST_F(Ax25Rx, TooLongFrameIsAbandonedAndTheNextStartsFresh) {
  const Bytes too_long = sim::afsk_gen::with_fcs(aprs_frame(std::string(512 - 30 - 1, 'L')));  // 513 bytes
  marker(HDLC_FLAG);
  data(too_long);
  passes();
  EXPECT_FALSE(ctx.sync);
  EXPECT_FALSE(ctx.dcd);
  marker(HDLC_FLAG);
  passes();
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  data(sim::afsk_gen::with_fcs(aprs_frame("after")));
  marker(HDLC_FLAG);
  passes();
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len), "after");
}

TEST_F(Ax25Rx, DamagedFcsIsDropped) {
  const Bytes good = sim::afsk_gen::with_fcs(aprs_frame("payload"));
  Bytes swapped = good;
  std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
  Bytes complemented = good;
  complemented[complemented.size() - 1] ^= 0xFF;
  complemented[complemented.size() - 2] ^= 0xFF;
  Bytes flipped = good;
  flipped[20] ^= 0x04;
  for (const Bytes& bad : {swapped, complemented, flipped}) {
    receive(bad);
    EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  }
  receive(good);
  EXPECT_EQ(ax25_new_msg_rx_flag, 1);
}

TEST_F(Ax25Rx, EscapedMarkersAreDataAndEmptyFramesCostNothing) {
  receive(
      sim::afsk_gen::with_fcs(aprs_frame(std::string("a\x7E"
                                                     "b\x7F"
                                                     "c\x1B",
                                                     6))));
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len),
            std::string("a\x7E" "b\x7F" "c\x1B", 6));
  take();
  for (int i = 0; i < 10; ++i) {
    marker(HDLC_FLAG);
  }
  passes();
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_TRUE(ctx.sync);
  EXPECT_EQ(ctx.frm_len, 0);
}

TEST_F(Ax25Rx, AbortAbandonsTheFrame) {
  const Bytes good = sim::afsk_gen::with_fcs(aprs_frame("payload"));
  marker(HDLC_FLAG);
  data(Bytes(good.begin(), good.begin() + 20));
  marker(HDLC_RESET);
  data(Bytes(good.begin() + 20, good.end()));
  marker(HDLC_FLAG);
  passes();
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_EQ(ctx.frm_len, 0);
}

// A frame the sender aborted, or one longer than the buffer, is dropped at
// once: the bytes kept of it are not checked at the next flag, where a good
// FCS over them would otherwise deliver a frame that was never sent whole.
class Ax25Drop;
struct DropCase {
  const char* name;
  void (*feed)(Ax25Drop& rx, const Bytes& good);
};

class Ax25Drop : public Ax25Rx, public ::testing::WithParamInterface<DropCase> {
 public:
  void queue_data(const Bytes& b) { data(b); }
  void queue_marker(uint8_t m) { marker(m); }
  void poll() { ax25_poll(&ctx); }
  // Bits into the deframer, stuffed as a transmitter sends them, the
  // receiver draining the queue after each byte as its passes do.
  void bits(const Bytes& bytes, bool stuff) {
    int ones = 0;
    for (const uint8_t c : bytes) {
      for (int i = 0; i < 8; ++i) {
        const bool b = ((c >> i) & 1) != 0;
        (void)hdlc_parse(&afsk.hdlc, b, &afsk.rx_fifo);
        ones = b ? ones + 1 : 0;
        if (stuff && ones == 5) {
          (void)hdlc_parse(&afsk.hdlc, false, &afsk.rx_fifo);
          ones = 0;
        }
      }
      poll();
    }
  }
};

TEST_P(Ax25Drop, FrameIsGoneBeforeTheNextFlag) {
  const Bytes good = sim::afsk_gen::with_fcs(aprs_frame(std::string(512 - 30 - 2, 'G')));
  GetParam().feed(*this, good);
  passes();
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_TRUE(g_hooked.empty());
  EXPECT_FALSE(ctx.dcd);

  // The channel goes on: the next frame is received normally.
  data(sim::afsk_gen::with_fcs(aprs_frame("next")));
  marker(HDLC_FLAG);
  passes();
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len), "next");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Ax25Drop,
    ::testing::Values(
        DropCase{"AbortMarkerAfterAGoodFcs",
                 [](Ax25Drop& r, const Bytes& good) {
                   r.queue_marker(HDLC_FLAG);
                   r.queue_data(good);
                   r.queue_marker(HDLC_RESET);
                   r.queue_marker(HDLC_FLAG);
                 }},
        DropCase{"ByteBeyondAGood512ByteFrame",
                 [](Ax25Drop& r, const Bytes& good) {
                   r.queue_marker(HDLC_FLAG);
                   r.queue_data(good);
                   r.queue_data({0x55});
                   r.queue_marker(HDLC_FLAG);
                 }},
        // On air: the frame and its FCS, then seven ones, then a flag.
        DropCase{"SevenOnesAfterAGoodFcsOnAir",
                 [](Ax25Drop& r, const Bytes& good) {
                   r.bits({HDLC_FLAG}, false);
                   r.bits(good, true);
                   r.bits({0xFF}, false);
                   r.bits({HDLC_FLAG}, false);
                 }}),
    case_name);

struct RejectCase {
  const char* what;
  uint8_t ctrl;
  uint8_t pid;
};

class Ax25Reject : public Ax25Rx, public ::testing::WithParamInterface<RejectCase> {};

// Frames other than UI with no layer 3 raise no flag but still leave their
// addresses and control byte in the record.
TEST_P(Ax25Reject, OtherFramesRaiseNoFlag) {
  Bytes frame = aprs_frame("info");
  frame[28] = GetParam().ctrl;
  frame[29] = GetParam().pid;
  receive(sim::afsk_gen::with_fcs(frame));
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_TRUE(g_hooked.empty());
  EXPECT_EQ(ax25_rxed_frame.ctrl, GetParam().ctrl);
  EXPECT_EQ(call(ax25_rxed_frame.src), "N0CALL");
}

INSTANTIATE_TEST_SUITE_P(Frames, Ax25Reject,
                         ::testing::Values(RejectCase{"WrongPid", AX25_CTRL_UI, 0xCF},
                                           RejectCase{"IFrame", 0x10, AX25_PID_NOLAYER3},
                                           RejectCase{"UIWithPoll", 0x13, AX25_PID_NOLAYER3},
                                           RejectCase{"Sabm", 0x2F, AX25_PID_NOLAYER3}),
                         [](const auto& p) { return std::string(p.param.what); });

TEST_F(Ax25Rx, WithoutHookTheRecordFillsButNoFlagRises) {
  ax25_init(&ctx, &afsk, false, nullptr);
  receive(sim::afsk_gen::with_fcs(aprs_frame("quiet")));
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_EQ(call(ax25_rxed_frame.src), "N0CALL");
  EXPECT_EQ(ax25_rxed_frame.len, 5);
}

TEST_F(Ax25Rx, RawModeHandsNothingToTheHook) {
  ax25_init(&ctx, &afsk, true, record_hook);
  receive(sim::afsk_gen::with_fcs(aprs_frame("raw")));
  EXPECT_EQ(g_hooked, std::vector<AX25Msg*>{nullptr});
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_EQ(ax25_rxed_frame.raw_msg_len, 0);
}

// Frames whose address field runs into the FCS: the decoder must not read
// past the received bytes, nor take a negative information length.
struct CutCase {
  const char* what;
  size_t keep;  // bytes of the address-and-header part kept before the FCS
  bool last_bit;
};

class Ax25Cut : public Ax25Rx, public ::testing::WithParamInterface<CutCase> {};

TEST_P(Ax25Cut, FrameIsDroppedWhole) {
  // Eight repeaters, none marked last, then whatever fits.
  std::vector<Address> path;
  for (int i = 0; i < 8; ++i) {
    path.push_back({"RPT" + std::to_string(i)});
  }
  Bytes frame = sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL"}, path, "");
  frame.resize(GetParam().keep);
  if (!GetParam().last_bit) {
    for (size_t i = 6; i < frame.size(); i += 7) {
      frame[i] &= ~1u;
    }
  }
  ax25_rxed_frame.raw_msg_len = -7;  // a sentinel: nothing may be written
  receive(sim::afsk_gen::with_fcs(frame));
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_EQ(ax25_rxed_frame.raw_msg_len, -7);
  EXPECT_TRUE(g_hooked.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Ax25Cut,
    ::testing::Values(CutCase{"ExtensionNeverSet", 16, false},  // 16 + FCS: minimum length, no end of addresses
                      CutCase{"RepeaterCutShort", 25, false},   // a repeater of four bytes
                      CutCase{"NoControlAfterRepeaters", 70, true},
                      CutCase{"NoPidAfterUiControl", 71, true}),
    [](const auto& p) { return std::string(p.param.what); });

// --- Carrier indication ----------------------------------------------------------

TEST_F(Ax25Rx, CarrierRisesOnTheHeaderAndFallsAtTheFlag) {
  const Bytes frame = sim::afsk_gen::with_fcs(sim::afsk_gen::ui_frame({"BEACON"}, {"N0CALL"}, {}, "hello"));
  marker(HDLC_FLAG);
  data(Bytes(frame.begin(), frame.begin() + 14));
  passes();
  EXPECT_FALSE(ctx.dcd);  // no APRS-like destination
  data(Bytes(frame.begin() + 14, frame.begin() + 15));  // 0x03
  passes();
  EXPECT_FALSE(ctx.dcd);
  data(Bytes(frame.begin() + 15, frame.begin() + 16));  // 0xF0 after it
  passes();
  EXPECT_TRUE(ctx.dcd);
  data(Bytes(frame.begin() + 16, frame.end()));
  marker(HDLC_FLAG);
  passes();
  EXPECT_FALSE(ctx.dcd);
}

TEST_F(Ax25Rx, CarrierRisesOnAnAprsDestination) {
  const Bytes frame = sim::afsk_gen::with_fcs(aprs_frame("x"));
  marker(HDLC_FLAG);
  data(Bytes(frame.begin(), frame.begin() + 7));
  passes();
  EXPECT_TRUE(ctx.dcd);
  marker(HDLC_RESET);
  passes();
  EXPECT_FALSE(ctx.dcd);
}

// --- Mailbox -----------------------------------------------------------------------

// While the main loop holds a frame, the next one is dropped, not written
// over it; `info` points into the record's own copy, so refilling the
// receive buffer cannot change it.
TEST_F(Ax25Rx, HeldFrameStaysWholeWhileTheNextArrives) {
  receive(sim::afsk_gen::with_fcs(aprs_frame("first frame")));
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  const AX25Msg held = ax25_rxed_frame;
  ASSERT_GE(held.info, ax25_rxed_frame.raw_data);
  ASSERT_LT(held.info, ax25_rxed_frame.raw_data + sizeof ax25_rxed_frame.raw_data);

  receive(sim::afsk_gen::with_fcs(sim::afsk_gen::ui_frame({"APZZZZ"}, {"OTHER", 3}, {}, "second, longer frame text")));
  EXPECT_EQ(0, std::memcmp(&held, &ax25_rxed_frame, sizeof held));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len), "first frame");
  EXPECT_EQ(g_hooked.size(), 1u);

  take();
  receive(sim::afsk_gen::with_fcs(aprs_frame("third")));
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len), "third");
}

// A long frame reaches the mailbox over several receive passes, each of
// which must fit a sampling period; the flag rises only once it is whole.
// Bytes of a next frame queued faster than a radio can bring them make the
// delivery finish first, so neither frame is mixed into the other.
TEST_F(Ax25Rx, LongFrameIsDeliveredWholeOverSeveralPasses) {
  const Bytes longest = sim::afsk_gen::with_fcs(aprs_frame(std::string(512 - 30 - 2, 'L')));
  marker(HDLC_FLAG);
  data(longest);
  marker(HDLC_FLAG);
  int pass_count = 0;
  while (ax25_new_msg_rx_flag == 0 && pass_count < 100) {
    ax25_poll(&ctx);
    ++pass_count;
  }
  EXPECT_GT(pass_count, 1);
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  ASSERT_EQ(ax25_rxed_frame.raw_msg_len, 512);
  EXPECT_EQ(0, std::memcmp(ax25_rxed_frame.raw_data, longest.data(), longest.size()));
  take();

  const Bytes next = sim::afsk_gen::with_fcs(aprs_frame("next"));
  marker(HDLC_FLAG);
  data(longest);
  marker(HDLC_FLAG);
  data(next);  // all in one pass
  ax25_poll(&ctx);
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  EXPECT_EQ(0, std::memcmp(ax25_rxed_frame.raw_data, longest.data(), longest.size()));
  take();
  marker(HDLC_FLAG);
  passes();
  ASSERT_EQ(ax25_new_msg_rx_flag, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len), "next");
}

// Garbage from a noisy channel: whatever the queue holds, every frame that
// passes the FCS is described within its own bytes.
TEST_F(Ax25Rx, RandomQueueContentStaysInBounds) {
  std::mt19937 rng(3);
  const uint8_t markers[] = {HDLC_FLAG, HDLC_RESET, AX25_ESC};
  int decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    const uint32_t r = rng();
    if (r % 7 == 0) {
      marker(markers[(r >> 8) % 3]);
    } else if (r % 97 == 1) {
      // Now and then a real frame with a random header, so that the decoder
      // sees well-formed FCS over odd address fields.
      Bytes f(18 + rng() % 60);
      for (auto& b : f) {
        b = static_cast<uint8_t>(rng());
      }
      if (rng() % 2 != 0) {  // a UI header right after the source
        f[13] |= 1;
        f[14] = AX25_CTRL_UI;
        f[15] = AX25_PID_NOLAYER3;
      }
      receive(sim::afsk_gen::with_fcs(f));
    } else {
      put(static_cast<uint8_t>(r >> 16));
    }
    passes();
    if (ax25_new_msg_rx_flag == 1) {
      ++decoded;
      const AX25Msg& m = ax25_rxed_frame;
      ASSERT_GE(m.raw_msg_len, AX25_MIN_FRAME_LEN);
      ASSERT_LE(m.rpt_cnt, AX25_MAX_RPT);
      ASSERT_GE(m.info, m.raw_data);
      ASSERT_LE(m.info + m.len, m.raw_data + m.raw_msg_len - 2);
      take();
    }
  }
  EXPECT_GT(decoded, 0);
}

// --- Frames the demodulator's second slicer heard ---------------------------------

// Both slicers of the demodulator end the same frame within a few bits of
// each other: what either hears whole goes up once, a damaged copy of a
// frame heard whole is not offered for repair, and a frame heard again
// later (a station repeating itself) goes up again.
struct SecondCase {
  const char* name;
  // Steps, in order: 'M' the main slicer's copy through the queue, 'D' its
  // copy with a damaged FCS, 'S' the second slicer's copy, 'T' the main loop
  // takes the mailbox, 'W' a long wait (many frames' worth of passes).
  const char* steps;
  size_t delivered;  // times the frame goes up
  bool offered;      // a damaged copy is left for the main loop to repair
};

class Ax25Second : public Ax25Rx, public ::testing::WithParamInterface<SecondCase> {
 protected:
  void second(const Bytes& with_fcs) {
    std::copy(with_fcs.begin(), with_fcs.end(), second_buf);
    afsk.rx_second = second_buf;
    afsk.rx_second_len = static_cast<uint16_t>(with_fcs.size());
    passes();
    EXPECT_EQ(afsk.rx_second_len, 0) << "the hand-over is free for the slicer's next frame";
  }
  uint8_t second_buf[CONFIG_AX25_FRAME_BUF_LEN]{};
};

TEST_P(Ax25Second, EachFrameGoesUpOnce) {
  ctx.repair = true;
  const Bytes good = sim::afsk_gen::with_fcs(aprs_frame("!4903.50N/07201.75W-heard twice"));
  Bytes damaged = good;
  damaged[30] ^= 0x10;
  size_t delivered = 0;
  for (const char* s = GetParam().steps; *s != '\0'; ++s) {
    const size_t before = g_hooked.size();
    switch (*s) {
      case 'M':
        receive(good);
        break;
      case 'D':
        receive(damaged);
        break;
      case 'S':
        second(good);
        break;
      case 'T':
        take();
        break;
      default:
        for (int i = 0; i < 1000; ++i) {
          ax25_poll(&ctx);
        }
        break;
    }
    if (g_hooked.size() != before) {
      ++delivered;
      EXPECT_EQ(Bytes(ax25_rxed_frame.raw_data, ax25_rxed_frame.raw_data + good.size()), good);
    }
  }
  EXPECT_EQ(delivered, GetParam().delivered);
  EXPECT_EQ(ctx.repair_offer != 0 && ctx.repair_offer != ctx.repair_done, GetParam().offered);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, Ax25Second,
    ::testing::Values(SecondCase{"SecondAlone", "S", 1, false},
                      SecondCase{"SecondThenMain", "STM", 1, false},
                      SecondCase{"MainThenSecond", "MTS", 1, false},
                      SecondCase{"DamagedMainThenSecond", "DS", 1, false},
                      SecondCase{"SecondThenDamagedMain", "STD", 1, false},
                      SecondCase{"DamagedMainAlone", "D", 0, true},
                      SecondCase{"HeardAgainLater", "STWM", 2, false},
                      SecondCase{"HeardAgainLaterBySecond", "MTWS", 2, false}),
    case_name);

TEST_F(Ax25Second, HeldMailboxDropsTheSecondSlicersFrameAndFreesTheHandOver) {
  receive(sim::afsk_gen::with_fcs(aprs_frame(">held by the loop")));
  ASSERT_EQ(g_hooked.size(), 1u);
  second(sim::afsk_gen::with_fcs(aprs_frame(">arrives meanwhile")));
  EXPECT_EQ(g_hooked.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ax25_rxed_frame.info), ax25_rxed_frame.len), ">held by the loop");
}

// A frame the second slicer heard inside an FX.25 block waits while the
// mailbox is lent: it goes up when the block's correction failed, and not
// again when the block brought the same frame.
TEST_F(Ax25Second, FrameInsideALentMailboxWaitsForTheBlocksOutcome) {
  const Bytes good = sim::afsk_gen::with_fcs(aprs_frame(">inside a block"));
  for (const bool block_delivers : {false, true}) {
    SCOPED_TRACE(block_delivers ? "the block brought the frame" : "the block failed");
    take();
    g_hooked.clear();
    ASSERT_TRUE(ax25_mailbox_lend(&ctx));
    std::copy(good.begin(), good.end(), second_buf);
    afsk.rx_second = second_buf;
    afsk.rx_second_len = static_cast<uint16_t>(good.size());
    for (int i = 0; i < 1000; ++i) {
      ax25_poll(&ctx);
    }
    EXPECT_EQ(afsk.rx_second_len, good.size()) << "held while the block is worked on";
    EXPECT_TRUE(g_hooked.empty());
    if (block_delivers) {
      std::copy(good.begin(), good.end(), ax25_rxed_frame.raw_data);
      ax25_decode_mailbox(&ctx, static_cast<uint16_t>(good.size()));
      take();  // the main loop is done with it before the next pass
    }
    ax25_mailbox_return(&ctx);
    passes();
    EXPECT_EQ(afsk.rx_second_len, 0);
    EXPECT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(Bytes(ax25_rxed_frame.raw_data, ax25_rxed_frame.raw_data + good.size()), good);
  }
}

}  // namespace
