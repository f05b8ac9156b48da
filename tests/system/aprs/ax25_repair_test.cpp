// Repair of damaged frames: a tone decision taken the wrong way anywhere in
// a frame, also where it makes or breaks a run of five ones; two or three of
// the demodulator's least sure decisions; misheard preamble flags in front;
// and the hand-over through the mailbox, where a frame received whole always
// comes first.
#include "aprs/ax25_repair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "aprs/crc.h"
#include "devices/afsk_gen.h"
#include "support/cases.h"

namespace {

using ::PrintTo;
using sim::afsk_gen::Bytes;

constexpr int PREAMBLE_FLAGS = 4;
constexpr int FLAG_BITS = 8;

std::vector<AX25Msg*> g_hooked;
void record_hook(AX25Msg* msg) { g_hooked.push_back(msg); }

Bytes aprs_frame(const std::string& info) {
  return sim::afsk_gen::ui_frame({"APRS"}, {"QX1AB", 7}, {{"WIDE1", 1}}, info);
}

// A frame's bits on air, stuffed, FCS included, without flags.
std::vector<bool> air_bits(const Bytes& with_fcs) {
  sim::afsk_gen::Burst burst;
  burst.preamble_flags = 0;
  burst.trailer_flags = 0;
  Bytes frame(with_fcs.begin(), with_fcs.end() - 2);
  burst.frames = {frame};
  return sim::afsk_gen::hdlc_bits(burst);
}

// A tone decision taken the other way: the two bits after NRZI it gives.
void flip_tone(std::vector<bool>& bits, size_t at) {
  bits[at] = !bits[at];
  bits[at + 1] = !bits[at + 1];
}

// The bits a receiver keeps of bits on air: stuffed zeros dropped.
std::vector<bool> destuffed(const std::vector<bool>& air) {
  std::vector<bool> out;
  int ones = 0;
  for (const bool b : air) {
    if (ones == 5) {
      ones = 0;
      continue;
    }
    out.push_back(b);
    ones = b ? ones + 1 : 0;
  }
  return out;
}

Bytes packed(const std::vector<bool>& bits) {
  Bytes out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    out[i / 8] = static_cast<uint8_t>(out[i / 8] | (bits[i] ? 1u << (i % 8) : 0u));
  }
  return out;
}

// Where data bit `bit` of the frame goes on air.
size_t air_pos_of(const Bytes& with_fcs, size_t bit) {
  size_t pos = 0;
  int ones = 0;
  for (size_t i = 0; i < bit; ++i) {
    const bool b = ((with_fcs[i / 8] >> (i % 8)) & 1) != 0;
    ++pos;
    ones = b ? ones + 1 : 0;
    if (ones == 5) {
      ++pos;
      ones = 0;
    }
  }
  return pos;
}

// The first place on air where `pattern` starts.
size_t air_find(const std::vector<bool>& air, const std::vector<bool>& pattern) {
  for (size_t i = 0; i + pattern.size() <= air.size(); ++i) {
    if (std::equal(pattern.begin(), pattern.end(), air.begin() + static_cast<long>(i))) {
      return i;
    }
  }
  ADD_FAILURE() << "pattern not on air";
  return 0;
}

// --- One tone decision wrong, through the deframer, the receiver and the loop ----

class Ax25RepairRx : public ::testing::Test {
 protected:
  void SetUp() override {
    AFSK_Init(&afsk);
    ax25_init(&ctx, &afsk, false, record_hook);
    ctx.repair = true;
    std::memset(static_cast<void*>(&ax25_rxed_frame), 0, sizeof ax25_rxed_frame);
    ax25_new_msg_rx_flag = 0;
    g_hooked.clear();
  }
  // Bits after NRZI into the deframer between flags, the receiver passing
  // after each byte's worth as at 1200 bit/s, then long enough for a copy
  // into the mailbox to finish.
  void on_air(const std::vector<bool>& frame_bits, int preamble = PREAMBLE_FLAGS) {
    std::vector<bool> bits;
    const auto flag = [&] {
      for (int i = 0; i < FLAG_BITS; ++i) {
        bits.push_back(((HDLC_FLAG >> i) & 1) != 0);
      }
    };
    for (int i = 0; i < preamble; ++i) {
      flag();
    }
    bits.insert(bits.end(), frame_bits.begin(), frame_bits.end());
    flag();
    flag();
    for (size_t i = 0; i < bits.size(); ++i) {
      ASSERT_TRUE(hdlc_parse(&afsk.hdlc, bits[i], &afsk.rx_fifo)) << "the queue never fills";
      if (i % FLAG_BITS == FLAG_BITS - 1) {
        passes(1);
      }
    }
    passes(CONFIG_AX25_FRAME_BUF_LEN);
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      ax25_poll(&ctx);
    }
  }
  // The mailbox holds exactly `with_fcs`, as received whole.
  void expect_delivered(const Bytes& with_fcs) {
    ASSERT_EQ(ax25_new_msg_rx_flag, 1);
    ASSERT_EQ(ax25_rxed_frame.raw_msg_len, static_cast<int16_t>(with_fcs.size()));
    EXPECT_EQ(Bytes(ax25_rxed_frame.raw_data, ax25_rxed_frame.raw_data + with_fcs.size()), with_fcs);
    EXPECT_EQ(g_hooked.size(), 1u);
  }

  Afsk afsk{};
  AX25Ctx ctx{};
};

struct FlipCase {
  const char* name;
  std::string info;
  // Where the wrong tone lies on air, from the frame's bytes and bits.
  std::function<size_t(const Bytes& with_fcs, const std::vector<bool>& air)> at;
};

class Ax25RepairFlip : public Ax25RepairRx, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(Ax25RepairFlip, RepairedFrameIsTheOneSent) {
  const Bytes sent = sim::afsk_gen::with_fcs(aprs_frame(GetParam().info));
  std::vector<bool> air = air_bits(sent);
  flip_tone(air, GetParam().at(sent, air));
  ASSERT_NE(air, air_bits(sent));

  on_air(air);
  EXPECT_EQ(ax25_new_msg_rx_flag, 0) << "the receiver delivers no damaged frame itself";
  ax25_repair_poll(&ctx);
  expect_delivered(sent);
}

// Frame bytes: destination 0-6, source 7-13, WIDE1-1 14-20, control 21, PID 22.
INSTANTIATE_TEST_SUITE_P(
    Positions, Ax25RepairFlip,
    ::testing::Values(
        FlipCase{"FirstBitAfterTheFlag", ">position of the wrong tone", [](const Bytes&, const auto&) { return 0; }},
        FlipCase{"Destination", ">position of the wrong tone",
                 [](const Bytes& f, const auto&) { return air_pos_of(f, 2 * 8 + 3); }},
        FlipCase{"SourceSsid", ">position of the wrong tone",
                 [](const Bytes& f, const auto&) { return air_pos_of(f, 13 * 8 + 2); }},
        FlipCase{"Repeater", ">position of the wrong tone",
                 [](const Bytes& f, const auto&) { return air_pos_of(f, 16 * 8 + 5); }},
        FlipCase{"Control", ">position of the wrong tone",
                 [](const Bytes& f, const auto&) { return air_pos_of(f, 21 * 8 + 1); }},
        FlipCase{"Pid", ">position of the wrong tone", [](const Bytes& f, const auto&) { return air_pos_of(f, 22 * 8 + 6); }},
        FlipCase{"Information", ">position of the wrong tone",
                 [](const Bytes& f, const auto&) { return air_pos_of(f, 33 * 8 + 1); }},
        FlipCase{"FcsLowByte", ">position of the wrong tone",
                 [](const Bytes& f, const auto&) { return air_pos_of(f, (f.size() - 2) * 8 + 3); }},
        FlipCase{"LastTone", ">position of the wrong tone", [](const Bytes&, const auto& air) { return air.size() - 2; }},
        // '?' is five ones on air, then the stuffed zero: the run's last one
        // and the stuffed zero flip, and the receiver keeps the zero as data.
        FlipCase{"BreaksARunOfFive", ">a ? in the text",
                 [](const Bytes&, const auto& air) {
                   return air_find(air, {true, true, true, true, true, false, true}) + 4;
                 }},
        // '/' is four ones, a zero, a one and two zeros on air: the zero and
        // the one swap, five ones come before a zero, and the receiver drops
        // that data zero as a stuffed one.
        FlipCase{"MakesARunOfFive", ">a / in the text",
                 [](const Bytes&, const auto& air) {
                   return air_find(air, {false, true, true, true, true, false, true, false, false}) + 5;
                 }}),
    case_name);

TEST_F(Ax25RepairRx, TwoWrongTonesApartAreNotGuessed) {
  const Bytes sent = sim::afsk_gen::with_fcs(aprs_frame(">two tones wrong, far apart"));
  std::vector<bool> air = air_bits(sent);
  flip_tone(air, air_pos_of(sent, 25 * 8));
  flip_tone(air, air_pos_of(sent, 40 * 8 + 3));
  on_air(air);
  ax25_repair_poll(&ctx);
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_TRUE(g_hooked.empty());
  // The mailbox is free again for the next frame.
  const Bytes next = sim::afsk_gen::with_fcs(aprs_frame(">the next one"));
  on_air(air_bits(next));
  expect_delivered(next);
}

// A frame no station sends (a lower-case callsign) is not made by a repair,
// even where one flip would give it a good FCS.
TEST_F(Ax25RepairRx, ImplausibleRepairIsDropped) {
  const Bytes sent = sim::afsk_gen::with_fcs(sim::afsk_gen::ui_frame({"APRS"}, {"qx1ab"}, {}, ">lower case"));
  std::vector<bool> air = air_bits(sent);
  flip_tone(air, air_pos_of(sent, 20 * 8));
  on_air(air);
  ax25_repair_poll(&ctx);
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
}

// What a repair may make: a station's APRS frame.
TEST(Ax25RepairPlausible, AprsFramesOnly) {
  struct Case {
    const char* what;
    Bytes frame;
    bool plausible;
  };
  const auto with_info = [](const std::string& info) { return aprs_frame(info); };
  Bytes unended = aprs_frame(">text");
  unended[20] = static_cast<uint8_t>(unended[20] & ~1u);  // no address ends the field
  Bytes ctrl = aprs_frame(">text");
  ctrl[21] = 0x13;
  const Case cases[] = {
      {"text", with_info("!4903.50N/07201.75W-Test 123"), true},
      {"Mic-E bytes", with_info(std::string("`\x1c\x1f(l\x7f>/", 8)), true},
      {"a line end at the end", with_info(">status\r\n"), true},
      {"a line end inside", with_info(">sta\rtus"), false},
      {"a byte above 0x7F", with_info(">caf\xc3\xa9"), false},
      {"a control byte", with_info(">bell\x07"), false},
      {"a lower-case callsign", sim::afsk_gen::ui_frame({"APRS"}, {"qx1ab"}, {}, ">text"), false},
      {"a space inside a callsign", sim::afsk_gen::ui_frame({"APRS"}, {"QX 1"}, {}, ">text"), false},
      {"an address field that never ends", unended, false},
      {"not a UI frame", ctrl, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ax25_repair_plausible(c.frame.data(), static_cast<uint16_t>(c.frame.size())), c.plausible) << c.what;
  }
}

// The last preamble flag misheard: its bits go in front of the frame, and
// where a tone at either end of it was taken the other way, five of its
// ones and a zero the deframer drops as stuffed.
std::vector<bool> misheard_flag(size_t tone) {
  std::vector<bool> bits;
  for (int i = 0; i < FLAG_BITS; ++i) {
    bits.push_back(((HDLC_FLAG >> i) & 1) != 0);
  }
  flip_tone(bits, tone);
  return bits;
}

TEST_F(Ax25RepairRx, MisheardFlagInFrontIsDropped) {
  // 0 1 1 0 0 1 1 0: a whole byte; 1 0 1 1 1 1 1 0 and 0 1 1 1 1 1 0 1: seven bits.
  for (const size_t tone : {size_t{3}, size_t{0}, size_t{6}}) {
    SCOPED_TRACE(tone);
    SetUp();
    // A text of its own: the receiver delivers a frame it has delivered once only.
    const Bytes sent = sim::afsk_gen::with_fcs(aprs_frame(">after a misheard flag, tone " + std::to_string(tone)));
    std::vector<bool> bits = misheard_flag(tone);
    const std::vector<bool> air = air_bits(sent);
    bits.insert(bits.end(), air.begin(), air.end());
    on_air(bits);
    ax25_repair_poll(&ctx);
    expect_delivered(sent);
  }
}

// Behind a flag misheard to seven bits: the frame, repaired; or one damaged
// beyond repair, and the bits moved to try the frame behind the lead go
// back.
TEST(Ax25Repair, FrameBehindASevenBitLead) {
  const Bytes sent = sim::afsk_gen::with_fcs(aprs_frame(">after a misheard flag"));
  for (const size_t tone : {size_t{0}, size_t{6}}) {
    for (const int wrong : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "tone " << tone << ", " << wrong << " wrong in the frame");
      const bool beyond = wrong == 2;
      std::vector<bool> air = air_bits(sent);
      for (const size_t bit : {size_t{30 * 8 + 2}, size_t{40 * 8 + 5}}) {
        if (bit == 30 * 8 + 2 ? wrong >= 1 : wrong >= 2) {
          flip_tone(air, air_pos_of(sent, bit));
        }
      }
      std::vector<bool> bits = misheard_flag(tone);
      bits.insert(bits.end(), air.begin(), air.end());
      const std::vector<bool> kept = destuffed(bits);
      ASSERT_EQ(kept.size(), sent.size() * 8 + 7);
      for (const size_t spare : {size_t{0}, size_t{1}, size_t{4}}) {
        Bytes frame = packed(kept);
        frame.resize(frame.size() + spare, 0xA5);
        const Bytes heard = frame;
        const uint16_t len = ax25_repair_frame(frame.data(), static_cast<uint16_t>(kept.size()),
                                               static_cast<uint16_t>(frame.size()), nullptr);
        if (beyond) {
          EXPECT_EQ(len, 0);
          EXPECT_EQ(frame, heard) << "left as it was, " << spare << " bytes to spare";
        } else {
          ASSERT_EQ(len, sent.size());
          EXPECT_EQ(Bytes(frame.begin(), frame.begin() + len), sent);
        }
      }
    }
  }
}

// --- The mailbox between the receiver and the loop ----------------------------------

TEST_F(Ax25RepairRx, WholeFrameTakesTheMailboxFromADamagedOneNotTaken) {
  std::vector<bool> damaged = air_bits(sim::afsk_gen::with_fcs(aprs_frame(">damaged first")));
  flip_tone(damaged, 100);
  on_air(damaged);
  const Bytes whole = sim::afsk_gen::with_fcs(aprs_frame(">whole behind it"));
  on_air(air_bits(whole));
  expect_delivered(whole);
  ax25_repair_poll(&ctx);  // the offer was withdrawn: nothing is repaired over it
  expect_delivered(whole);
}

TEST_F(Ax25RepairRx, DamagedFrameTakenByTheLoopIsNotOverwritten) {
  const Bytes first = sim::afsk_gen::with_fcs(aprs_frame(">damaged first"));
  std::vector<bool> damaged = air_bits(first);
  flip_tone(damaged, 100);
  on_air(damaged);
  ASSERT_NE(ctx.repair_offer, 0);
  ctx.repair_taken = ctx.repair_offer;  // the loop took it, then the sampling interrupt came
  const Bytes copy(ax25_rxed_frame.raw_data, ax25_rxed_frame.raw_data + first.size());
  on_air(air_bits(sim::afsk_gen::with_fcs(aprs_frame(">whole, dropped"))));
  EXPECT_EQ(ax25_new_msg_rx_flag, 0);
  EXPECT_EQ(Bytes(ax25_rxed_frame.raw_data, ax25_rxed_frame.raw_data + first.size()), copy);
  ax25_repair_poll(&ctx);  // the loop goes on with the repair
  expect_delivered(first);
}

TEST_F(Ax25RepairRx, DamagedFrameWaitsNotWhileTheLoopHoldsAFrame) {
  const Bytes whole = sim::afsk_gen::with_fcs(aprs_frame(">held by the loop"));
  on_air(air_bits(whole));
  expect_delivered(whole);
  std::vector<bool> damaged = air_bits(sim::afsk_gen::with_fcs(aprs_frame(">damaged meanwhile")));
  flip_tone(damaged, 120);
  on_air(damaged);
  ax25_new_msg_rx_flag = 0;  // the loop is done with the first
  ax25_repair_poll(&ctx);
  EXPECT_EQ(ax25_new_msg_rx_flag, 0) << "not offered while the loop held the mailbox";
  EXPECT_EQ(g_hooked.size(), 1u);
}

// --- A decision lost or taken twice by the bit clock ------------------------------

// The bit clock lost the decision at air bit `at`: the tone changes on
// either side of it show as one.
std::vector<bool> lose_decision(std::vector<bool> air, size_t at) {
  air[at] = air[at] == air[at + 1];
  air.erase(air.begin() + static_cast<long>(at) + 1);
  return air;
}
// It took the decision before air bit `at` twice: an air one more.
std::vector<bool> double_decision(std::vector<bool> air, size_t at) {
  air.insert(air.begin() + static_cast<long>(at), true);
  return air;
}

struct SlipCase {
  const char* name;
  std::function<std::vector<bool>(const Bytes& with_fcs, const std::vector<bool>& air)> slip;
};

class Ax25RepairSlip : public ::testing::TestWithParam<SlipCase> {};

TEST_P(Ax25RepairSlip, RepairedFrameIsTheOneSent) {
  const Bytes sent = sim::afsk_gen::with_fcs(aprs_frame(">a slip of the ?bit clock"));
  ASSERT_EQ(sent[26], 's');
  ASSERT_EQ(sent[31], 'o');
  ASSERT_EQ(sent[38], '?');
  const std::vector<bool> kept = destuffed(GetParam().slip(sent, air_bits(sent)));
  ASSERT_NE(kept.size(), sent.size() * 8);
  Bytes frame = packed(kept);
  frame.resize(sent.size() + 1);
  const uint16_t len = ax25_repair_frame(frame.data(), static_cast<uint16_t>(kept.size()),
                                         static_cast<uint16_t>(frame.size()), nullptr);
  ASSERT_EQ(len, sent.size());
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + len), sent);
}

// Frame bytes: source 7-13, information from 23 ('s' at 26, 'o' at 31, '?' at 38).
INSTANTIATE_TEST_SUITE_P(
    Slips, Ax25RepairSlip,
    ::testing::Values(
        SlipCase{"LostBeforeAOne", [](const Bytes& f, const auto& air) { return lose_decision(air, air_pos_of(f, 30 * 8 + 1)); }},
        SlipCase{"LostBeforeAZero", [](const Bytes& f, const auto& air) { return lose_decision(air, air_pos_of(f, 9 * 8 + 5)); }},
        // Inside the four ones of 'o': any of them may have gone, the frame
        // is the same.
        SlipCase{"LostInARunOfOnes",
                 [](const Bytes& f, const auto& air) { return lose_decision(air, air_pos_of(f, 31 * 8 + 1)); }},
        SlipCase{"LostBehindAStuffedBit",
                 [](const Bytes&, const auto& air) {
                   return lose_decision(air, air_find(air, {true, true, true, true, true, false, true}) + 5);
                 }},
        SlipCase{"TwiceInTheAddress",
                 [](const Bytes& f, const auto& air) { return double_decision(air, air_pos_of(f, 11 * 8 + 3)); }},
        // The three ones of 's' become four.
        SlipCase{"TwiceInARunOfOnes",
                 [](const Bytes& f, const auto& air) { return double_decision(air, air_pos_of(f, 26 * 8 + 5)); }},
        SlipCase{"TwiceBehindAStuffedBit",
                 [](const Bytes&, const auto& air) {
                   return double_decision(air, air_find(air, {true, true, true, true, true, false, true}) + 6);
                 }}),
    case_name);

// --- Two to four of the least sure decisions -----------------------------------------

// '?' (byte 26) is five ones on air and a stuffed zero; '/' (byte 34) four
// ones, a zero and a one. A wrong tone on the fifth one of '?' keeps the
// stuffed zero as data, one on the zero of '/' makes five ones and drops a
// data bit: the frame is a bit longer or shorter than sent.
constexpr const char* CHASE_INFO = ">a ? and a / in the text, some of the least sure decisions were wrong";
constexpr size_t RUN_BROKEN = 26 * 8 + 4;
constexpr size_t RUN_MADE = 34 * 8 + 4;

struct ChaseCase {
  const char* name;
  std::vector<size_t> wrong;     // tones taken the wrong way, data bytes * 8 + bit
  std::vector<size_t> doubted;   // the least sure decisions, least sure first
  bool repaired;
};

class Ax25RepairChase : public ::testing::TestWithParam<ChaseCase> {};

TEST_P(Ax25RepairChase, LeastSureDecisionsTakenTheOtherWay) {
  const ChaseCase& c = GetParam();
  const Bytes sent = sim::afsk_gen::with_fcs(aprs_frame(CHASE_INFO));
  ASSERT_EQ(sent[26], '?');
  ASSERT_EQ(sent[34], '/');
  std::vector<bool> air = air_bits(sent);
  AfskDoubts doubts{};
  for (const size_t bit : c.wrong) {
    flip_tone(air, air_pos_of(sent, bit));
  }
  ASSERT_LE(c.doubted.size(), AFSK_DOUBTS);
  for (const size_t bit : c.doubted) {
    doubts.doubt[doubts.count] = AfskDoubt{static_cast<uint16_t>(air_pos_of(sent, bit)),
                                           static_cast<uint16_t>(100 + 50 * doubts.count)};
    ++doubts.count;
  }
  const std::vector<bool> kept = destuffed(air);
  Bytes frame = packed(kept);
  frame.resize(sent.size() + 1);
  const Bytes heard = frame;
  const uint16_t len = ax25_repair_frame(frame.data(), static_cast<uint16_t>(kept.size()),
                                         static_cast<uint16_t>(frame.size()), &doubts);
  if (c.repaired) {
    ASSERT_EQ(len, sent.size());
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + len), sent);
  } else {
    EXPECT_EQ(len, 0);
    EXPECT_EQ(frame, heard) << "left as it was";
  }
}

// Fillers: decisions doubted but right, all in plain bytes of the text.
INSTANTIATE_TEST_SUITE_P(
    Sets, Ax25RepairChase,
    ::testing::Values(
        ChaseCase{"TwoOfTheTwelve", {30 * 8 + 2, 50 * 8 + 5},
                  {100, 30 * 8 + 2, 200, 210, 220, 230, 240, 250, 260, 270, 280, 50 * 8 + 5}, true},
        ChaseCase{"ThreeOfTheTenLeastSure", {24 * 8 + 1, 36 * 8 + 4, 60 * 8 + 6},
                  {24 * 8 + 1, 100, 36 * 8 + 4, 200, 210, 220, 230, 240, 250, 60 * 8 + 6, 270, 280}, true},
        ChaseCase{"ThreeButOneLessSureThanTen", {24 * 8 + 1, 36 * 8 + 4, 60 * 8 + 6},
                  {24 * 8 + 1, 100, 36 * 8 + 4, 200, 210, 220, 230, 240, 250, 260, 60 * 8 + 6, 280}, false},
        ChaseCase{"FourOfTheSixLeastSure", {24 * 8 + 1, 36 * 8 + 4, 44 * 8 + 2, 60 * 8 + 6},
                  {24 * 8 + 1, 100, 36 * 8 + 4, 44 * 8 + 2, 210, 60 * 8 + 6, 230, 240}, true},
        ChaseCase{"FourButOneLessSureThanSix", {24 * 8 + 1, 36 * 8 + 4, 44 * 8 + 2, 60 * 8 + 6},
                  {24 * 8 + 1, 100, 36 * 8 + 4, 44 * 8 + 2, 210, 220, 60 * 8 + 6, 240}, false},
        // Neighbouring tones both wrong: their flips overlap and add up.
        ChaseCase{"TwoNeighbours", {25 * 8 + 1, 25 * 8 + 2}, {100, 25 * 8 + 2, 200, 25 * 8 + 1, 220}, true},
        ChaseCase{"ARunOfFiveBrokenAndAnother", {RUN_BROKEN, 50 * 8 + 5}, {100, 50 * 8 + 5, 200, RUN_BROKEN, 220}, true},
        ChaseCase{"ARunOfFiveMadeAndAnother", {20 * 8 + 3, RUN_MADE}, {RUN_MADE, 100, 200, 210, 20 * 8 + 3}, true},
        // One bit more and one less: the length is right, the effects of the
        // flips before the second are carried over one bit fewer.
        ChaseCase{"ARunMadeAndOneBroken", {RUN_BROKEN, RUN_MADE, 55 * 8 + 1},
                  {100, RUN_MADE, 200, 55 * 8 + 1, RUN_BROKEN, 230}, true},
        ChaseCase{"OneWrongToneNotNoted", {30 * 8 + 2, 50 * 8 + 5}, {100, 30 * 8 + 2, 200, 210, 220}, false},
        ChaseCase{"NoDoubtsNoted", {30 * 8 + 2, 50 * 8 + 5}, {}, false}),
    case_name);

}  // namespace
