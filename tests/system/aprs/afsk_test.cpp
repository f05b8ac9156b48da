// The receive half of the modem: correlator, bit clock, NRZI, HDLC deframer.
#include "aprs/afsk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "devices/afsk_gen.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;

// Empties the queue until fifo_getc returns -1. The result stays in an int16_t for the comparison,
// so a queued 0xFF reads as 255 and does not end the loop early.
std::vector<uint8_t> drain(FIFOBuffer* fb) {
  std::vector<uint8_t> out;
  for (int16_t c; (c = fifo_getc(fb)) != -1;) {
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

// --- Correlator ----------------------------------------------------------------

struct Tone {
  double hz;
  double amplitude;
  double phase;
};

class CorrelatorSign : public ::testing::TestWithParam<Tone> {};

// afsk_demod takes nothing but the sample, so its history carries over from the case before. The
// first seven results may still mix in old samples; from n = 7 on, the sign alone must tell the
// tones apart, whatever the amplitude or starting phase.
TEST_P(CorrelatorSign, MarkNegativeSpacePositive) {
  const Tone t = GetParam();
  for (int n = 0; n < 40; ++n) {
    const auto s = static_cast<int16_t>(std::lround(t.amplitude * std::sin(TWO_PI * t.hz * n / SAMPLERATE + t.phase)));
    const int r = afsk_demod(s);
    if (n >= SAMPLEPERBIT - 1) {  // the history holds the tone only
      if (t.hz == FREQ_MARK) {
        ASSERT_LT(r, 0) << "sample " << n;
      } else {
        ASSERT_GT(r, 0) << "sample " << n;
      }
    }
  }
}

// Gives names such as 1200Hz_300_0. The phase is left out because a test name cannot hold a
// decimal point; the index keeps names unique if tones differ in phase alone.
std::string tone_name(const ::testing::TestParamInfo<Tone>& info) {
  return std::to_string(static_cast<int>(info.param.hz)) + "Hz_" + std::to_string(static_cast<int>(info.param.amplitude)) +
         "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Tones, CorrelatorSign,
                         ::testing::Values(Tone{1200, 300, 0}, Tone{1200, 1000, 0.7}, Tone{1200, 4000, 1.9},
                                           Tone{1200, 2500, 3.3}, Tone{1200, 4095, 5.0}, Tone{2200, 300, 0},
                                           Tone{2200, 1000, 0.7}, Tone{2200, 4000, 1.9}, Tone{2200, 2500, 3.3},
                                           Tone{2200, 4095, 5.0}),
                         tone_name);

// --- Demodulator on generated audio ----------------------------------------------

class Demodulator : public ::testing::Test {
 protected:
  void SetUp() override { AFSK_Init(&afsk); }
  // One sample; the queue's bytes go to `queued` as the receive passes
  // take them, unless the test keeps them in the queue.
  void sample(double v, bool keep_queue = false) {
    AFSK_ADC_ISR(&afsk, static_cast<int16_t>(std::lround(v)));
    if (!keep_queue) {
      const std::vector<uint8_t> bytes = drain(&afsk.rx_fifo);
      queued.insert(queued.end(), bytes.begin(), bytes.end());
    }
  }
  void feed(const std::vector<double>& samples, bool keep_queue = false) {
    for (const double v : samples) {
      sample(v, keep_queue);
    }
  }
  // What the queue carried since the last call.
  std::vector<uint8_t> taken() { return std::exchange(queued, {}); }
  std::vector<uint8_t> queued;
  // Bits at `baud` as 9600 Hz audio.
  static std::vector<double> audio(const std::vector<bool>& bits, double baud = BITRATE, double amplitude = 2000) {
    std::vector<double> out;
    bool mark = true;
    double phase = 0, t = 0;
    const double per_bit = SAMPLERATE / baud;
    for (const bool bit : bits) {
      mark = bit ? mark : !mark;
      for (t += per_bit; t >= 1; t -= 1) {
        out.push_back(amplitude * std::sin(phase));
        phase += TWO_PI * (mark ? FREQ_MARK : FREQ_SPACE) / SAMPLERATE;
      }
    }
    return out;
  }
  static std::vector<bool> flags(int n) {
    sim::afsk_gen::Burst b;
    b.preamble_flags = n;
    return sim::afsk_gen::hdlc_bits(b);
  }
  Afsk afsk{};
};

TEST_F(Demodulator, InitSetsUpQueuesAndMarkStep) {
  EXPECT_EQ(afsk.phase_inc, MARK_INC);
  EXPECT_EQ(afsk.rx_fifo.begin, afsk.rx_buf);
  EXPECT_EQ(afsk.rx_fifo.end, afsk.rx_buf + CONFIG_AFSK_RX_BUFLEN - 1);
  EXPECT_EQ(afsk.tx_fifo.begin, afsk.tx_buf);
  EXPECT_TRUE(fifo_isempty(&afsk.rx_fifo));
  EXPECT_FALSE(afsk.sending);
  EXPECT_EQ(afsk.status, 0);
}

// Without tone changes the clock free-runs: one decision per eight samples.
TEST_F(Demodulator, SteadyToneGivesOneBitPerEightSamples) {
  // Eight bits of 1200 Hz are eight whole cycles, so the second burst, which restarts at phase
  // zero, continues the first without a jump that could disturb the clock.
  feed(audio(std::vector<bool>(8, true)));
  int decisions = 0;
  for (const double v : audio(std::vector<bool>(16, true))) {
    const int before = afsk.curr_phase;
    AFSK_ADC_ISR(&afsk, static_cast<int16_t>(std::lround(v)));
    // The phase wraps once per bit decision, so a drop in its value marks one; 128 samples must
    // give 16.
    if (afsk.curr_phase < before) {
      ++decisions;
    }
    ASSERT_EQ(afsk.curr_phase, (before + PHASE_BIT) % PHASE_MAX);
  }
  EXPECT_EQ(decisions, 16);
}

// Tone changes pull the clock until they fall half-way between decisions,
// from any starting phase, and one step per change follows a transmitter
// whose bit rate is 0.2 % off even through flags (two changes a byte).
TEST_F(Demodulator, ClockLocksHalfWayBetweenDecisions) {
  for (const int start : {0, 13, 31, 32, 45, 63}) {
    for (const double baud : {1200.0, 1197.6, 1202.4}) {
      AFSK_Init(&afsk);
      afsk.curr_phase = static_cast<int8_t>(start);
      const std::vector<double> zeros = audio(flags(40), baud);
      std::vector<int> phases_at_changes;
      taken();
      for (const double v : zeros) {
        const int before = afsk.curr_phase;
        sample(v);
        if (((afsk.sampled_bits ^ (afsk.sampled_bits >> 1)) & 1u) != 0) {
          phases_at_changes.push_back(before);
          const int expected = (before + PHASE_BIT + (before < PHASE_THRES ? PHASE_INC : -PHASE_INC)) % PHASE_MAX;
          ASSERT_EQ(afsk.curr_phase, expected) << "start " << start;
        }
      }
      ASSERT_GT(phases_at_changes.size(), 70u);
      double mean = 0;
      for (size_t i = phases_at_changes.size() - 50; i < phases_at_changes.size(); ++i) {
        mean += phases_at_changes[i] / 50.0;
      }
      EXPECT_NEAR(mean, PHASE_THRES, 4) << "start " << start << " baud " << baud;
      // Locked: once the first flags have pulled the clock in, flags only.
      const std::vector<uint8_t> got = taken();
      ASSERT_GE(got.size(), 30u);
      EXPECT_EQ(std::vector<uint8_t>(got.end() - 30, got.end()), std::vector<uint8_t>(30, HDLC_FLAG))
          << "start " << start << " baud " << baud;
    }
  }
}

TEST_F(Demodulator, FlagStreamQueuesOneFlagEach) {
  feed(audio(flags(8)));  // lock
  taken();
  feed(audio(flags(20)));
  EXPECT_TRUE(afsk.hdlc.rxstart);
  EXPECT_EQ(taken(), std::vector<uint8_t>(20, HDLC_FLAG));
}

// A whole frame from generated audio: flags as markers, data bytes that
// look like markers escaped.
TEST_F(Demodulator, FrameBytesReachTheQueue) {
  sim::afsk_gen::Burst b;
  b.preamble_flags = 16;
  b.trailer_flags = 2;
  const sim::afsk_gen::Bytes frame = sim::afsk_gen::ui_frame({"APRS"}, {"N0CALL", 7}, {}, "x\x7E\x7F\x1B\xFF~~");
  b.frames = {frame};
  feed(audio(sim::afsk_gen::hdlc_bits(b)));
  std::vector<uint8_t> got = taken();
  while (!got.empty() && got.front() == HDLC_FLAG) {
    got.erase(got.begin());
  }
  std::vector<uint8_t> expected;
  for (const uint8_t c : sim::afsk_gen::with_fcs(frame)) {
    if (c == HDLC_FLAG || c == HDLC_RESET || c == AX25_ESC) {
      expected.push_back(AX25_ESC);
    }
    expected.push_back(c);
  }
  expected.push_back(HDLC_FLAG);
  expected.push_back(HDLC_FLAG);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(afsk.status, 0);
}

TEST_F(Demodulator, OverrunFlushesAndSetsStatus) {
  feed(audio(flags(8)));
  while (!fifo_isfull(&afsk.rx_fifo)) {
    fifo_push(&afsk.rx_fifo, 0x55);
  }
  feed(audio(flags(1)), true);
  EXPECT_NE(afsk.status & AFSK_RXFIFO_OVERRUN, 0);
  EXPECT_FALSE(fifo_isfull(&afsk.rx_fifo));
  feed(audio(flags(3)));  // room again: flags are queued, the status stays
  EXPECT_TRUE(afsk.hdlc.rxstart);
  EXPECT_NE(afsk.status & AFSK_RXFIFO_OVERRUN, 0);
}

// --- HDLC deframer, bit by bit -----------------------------------------------------

class Deframer : public ::testing::Test {
 protected:
  void SetUp() override { fifo_init(&fifo, buf, sizeof buf); }
  bool bit(bool b) { return hdlc_parse(&hdlc, b, &fifo); }
  // Sends the low bit first and stuffs nothing, which a flag needs: a zero after its fifth one
  // would turn it into data.
  void raw_byte(uint8_t c) {
    for (int i = 0; i < 8; ++i) {
      bit(((c >> i) & 1) != 0);
    }
  }
  // Data with a zero after every five ones, as a transmitter stuffs it.
  void data(const std::vector<uint8_t>& bytes) {
    for (const uint8_t c : bytes) {
      for (int i = 0; i < 8; ++i) {
        const bool b = ((c >> i) & 1) != 0;
        bit(b);
        // The count lives in the fixture, so a run that crosses a byte border is stuffed too: 0xC0
        // then 0x07 gives two ones and three, and the zero follows the third bit of the second
        // byte.
        ones_ = b ? ones_ + 1 : 0;
        if (ones_ == 5) {
          bit(false);
          ones_ = 0;
        }
      }
    }
  }
  void flag() {
    raw_byte(HDLC_FLAG);
    ones_ = 0;
  }
  Hdlc hdlc{};
  FIFOBuffer fifo{};
  uint8_t buf[64]{};
  int ones_ = 0;
};

TEST_F(Deframer, BitsOutsideAFrameAreIgnored) {
  data({0x12, 0x34, 0x56});
  EXPECT_TRUE(fifo_isempty(&fifo));
  EXPECT_FALSE(hdlc.rxstart);
}

TEST_F(Deframer, MarkerLikeDataIsEscaped) {
  flag();
  data({0x41, HDLC_FLAG, HDLC_RESET, AX25_ESC, 0xFF, 0x00});
  flag();
  EXPECT_EQ(drain(&fifo), (std::vector<uint8_t>{HDLC_FLAG, 0x41, AX25_ESC, HDLC_FLAG, AX25_ESC, HDLC_RESET, AX25_ESC,
                                                AX25_ESC, 0xFF, 0x00, HDLC_FLAG}));
}

TEST_F(Deframer, StuffedZeroIsDroppedAndNotCounted) {
  flag();
  // 0x3F: five ones, the stuffed zero, the sixth one, two zeros; then three
  // bits of the next byte. Were the zero counted, the byte would be 0x5F.
  for (const bool b : {1, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 1}) {
    bit(b);
  }
  EXPECT_EQ(drain(&fifo), (std::vector<uint8_t>{HDLC_FLAG, 0x3F}));
  // Twelve bits less the stuffed zero leave eleven: one full byte and three bits.
  EXPECT_EQ(hdlc.bit_idx, 3);
}

// Neither stuffed data nor a flag holds seven ones in a row. They queue one HDLC_RESET, the bytes
// after it are ignored, and a new flag starts reception again.
TEST_F(Deframer, SevenOnesAbortUntilTheNextFlag) {
  flag();
  data({0x41});
  for (int i = 0; i < 7; ++i) {
    bit(true);
  }
  EXPECT_FALSE(hdlc.rxstart);
  ones_ = 0;
  data({0x42, 0x43});
  // The abort marker tells the receiver to drop the frame.
  EXPECT_EQ(drain(&fifo), (std::vector<uint8_t>{HDLC_FLAG, 0x41, HDLC_RESET}));
  flag();
  data({0x44});
  EXPECT_EQ(drain(&fifo), (std::vector<uint8_t>{HDLC_FLAG, 0x44}));
}

// Repeated flags alone do not count as carrier; raw_dcd needs a data byte after the flag to rise.
TEST_F(Deframer, CarrierRisesWithTheBodyAndFallsAtItsFlag) {
  flag();
  flag();
  EXPECT_FALSE(hdlc.raw_dcd);
  data({0x01});
  EXPECT_TRUE(hdlc.raw_dcd);
  data({0x02, 0x03});
  EXPECT_TRUE(hdlc.raw_dcd);
  flag();
  EXPECT_FALSE(hdlc.raw_dcd);
}

TEST_F(Deframer, FullQueueAtAFlagFlushesAndLeavesTheFrame) {
  flag();
  while (!fifo_isfull(&fifo)) {
    fifo_push(&fifo, 0x55);
  }
  bool result = true;
  for (int i = 0; i < 8; ++i) {
    // bit() stands on the left of && so that it runs for each of the eight bits; the other way
    // round, the first false would stop the feeding. One refused bit is enough to make result
    // false.
    result = bit(((HDLC_FLAG >> i) & 1) != 0) && result;
  }
  EXPECT_FALSE(result);
  EXPECT_FALSE(hdlc.rxstart);
  EXPECT_TRUE(fifo_isempty(&fifo));
}

TEST_F(Deframer, FullQueueAtADataByteFlushes) {
  flag();
  while (!fifo_isfull(&fifo)) {
    fifo_push(&fifo, 0x55);
  }
  bool result = true;
  for (int i = 0; i < 8; ++i) {
    result = bit(((0x41 >> i) & 1) != 0) && result;
  }
  EXPECT_FALSE(result);
  EXPECT_FALSE(hdlc.rxstart);
}

}  // namespace
