// The 1200 bit/s AFSK modem (Bell 202): its context and the receive half
// (correlator, bit clock recovery, NRZI and HDLC deframing).
#pragma once

#include <cstdint>

#include "aprs/fifo.h"

constexpr uint16_t SAMPLERATE = 9600;  // demodulator and tone samples per second
constexpr uint16_t BITRATE = 1200;
constexpr uint8_t SAMPLEPERBIT = SAMPLERATE / BITRATE;
constexpr uint16_t FREQ_MARK = 1200;
constexpr uint16_t FREQ_SPACE = 2200;

// Bit clock: one bit period is PHASE_MAX phase steps.
constexpr int8_t PHASE_BIT = 8;
constexpr int8_t PHASE_INC = 1;
constexpr int8_t PHASE_MAX = SAMPLEPERBIT * PHASE_BIT;
constexpr int8_t PHASE_THRES = PHASE_MAX / 2;

// Queue markers between modem and link layer: an unescaped flag or abort,
// and the escape that makes the next byte plain data.
constexpr uint8_t HDLC_FLAG = 0x7E;
constexpr uint8_t HDLC_RESET = 0x7F;
constexpr uint8_t AX25_ESC = 0x1B;
// The deframer's tests on its last received bits, the newest in bit 0.
constexpr uint8_t HDLC_ABORT_MASK = 0x7F;  // seven ones
constexpr uint8_t HDLC_STUFF_MASK = 0x3F;
constexpr uint8_t HDLC_STUFFED = 0x3E;  // five ones, then the zero just received

constexpr int AFSK_RXFIFO_OVERRUN = 1 << 0;

// Tone synthesis: phase steps per sine period and the step of each tone.
[[nodiscard]] constexpr uint32_t DIV_ROUND(uint32_t a, uint32_t b) { return (a + b / 2) / b; }
constexpr uint16_t SIN_LEN = 512;
constexpr uint16_t MARK_INC = DIV_ROUND(uint32_t{SIN_LEN} * FREQ_MARK, SAMPLERATE);
constexpr uint16_t SPACE_INC = DIV_ROUND(uint32_t{SIN_LEN} * FREQ_SPACE, SAMPLERATE);
static_assert(MARK_INC == 64 && SPACE_INC == 117);

// --- Compile-time trigonometry for the detector tables --------------------------
constexpr double AFSK_PI = 3.14159265358979323846;

// sin on [-pi, pi] by its Taylor series; far more precise than the
// truncation of the tables to integers needs.
[[nodiscard]] constexpr double afsk_sin(double x) {
  while (x > AFSK_PI) {
    x -= 2 * AFSK_PI;
  }
  while (x < -AFSK_PI) {
    x += 2 * AFSK_PI;
  }
  double term = x;
  double sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1));
    sum += term;
  }
  return sum;
}
[[nodiscard]] constexpr double afsk_cos(double x) { return afsk_sin(x + AFSK_PI / 2); }

// The receive queue is filled by the demodulator and drained by the AX.25
// receiver inside the same sampling interrupt, a receive pass every third
// demodulator sample: between two passes come a few bits, so at most one
// byte with its escape, a flag or an abort. Sixteen bytes hold that many
// times over.
constexpr uint16_t CONFIG_AFSK_RX_BUFLEN = 16;
constexpr uint16_t CONFIG_AFSK_TX_BUFLEN = 512;

struct Hdlc {
  uint8_t demod_bits;  // last eight decoded bits, newest in bit 0
  uint8_t bit_idx;     // bits collected into currchar
  uint8_t currchar;    // byte being assembled, least significant bit first
  bool rxstart;        // in frame
  bool raw_dcd;        // a frame body is being received
  bool s;              // the last event was a flag
  bool raw_mode;       // reserved
  uint8_t flag_bits;   // bits in assembly when the last flag came (7: the frame ended on a byte)
};

// The least sure tone decisions of the frame being received, for the repair
// of frames whose FCS fails (ax25_repair.h): where each lies (bits after the
// opening flag, stuffed bits counted) and how near its decision variable
// came to the other tone. Demodulators that grade their decisions keep them
// (the balanced one); they describe the frame that ended at the last flag
// until the first decision after it.
constexpr uint8_t AFSK_DOUBTS = 12;
struct AfskDoubt {
  uint16_t pos;
  uint16_t margin;
};
struct AfskDoubts {
  AfskDoubt doubt[AFSK_DOUBTS];
  uint8_t count;
  uint8_t surest;  // the entry with the largest margin, once all are in use
};

struct Afsk {
  uint16_t max_value;  // reserved

  // Transmit state (tone generator).
  uint8_t sample_count;  // tone samples left in the current bit period
  uint8_t curr_out;      // byte being sent
  uint8_t tx_bit;        // mask of the next bit of curr_out; 0: a new byte is needed
  bool bit_stuff;        // the current byte is subject to bit stuffing
  uint8_t stuff_cnt;     // consecutive one bits sent
  uint16_t phase_acc;    // 0..511
  uint16_t phase_inc;    // phase step of the current tone

  // Receive state (demodulator).
  uint8_t sampled_bits;  // last eight tone decisions, newest in bit 0
  int8_t curr_phase;     // bit clock phase, 0..PHASE_MAX - 1 between samples
  uint8_t found_bits;    // last eight bit-centre decisions before NRZI, newest in bit 0

  FIFOBuffer rx_fifo;
  uint8_t rx_buf[CONFIG_AFSK_RX_BUFLEN];
  FIFOBuffer tx_fifo;
  uint8_t tx_buf[CONFIG_AFSK_TX_BUFLEN];

  volatile bool sending;  // a transmission is in progress
  volatile int status;    // AFSK_RXFIFO_OVERRUN
  Hdlc hdlc;
  uint16_t preamble_len;  // flag bytes still to send before the data
  uint16_t trailer_len;   // flag bytes still to send after the data
  volatile uint32_t tx_end_time;  // master_time when the last transmission ended
  AfskDoubts rx_doubts;
  // A frame with a good FCS that a second slicer of the demodulator heard
  // (FCS included), for the receiver to deliver unless it heard the same;
  // the demodulator leaves it alone until the receiver clears the length.
  const uint8_t* rx_second;
  volatile uint16_t rx_second_len;
  uint16_t tx_unstuffed;  // queue bytes still to send as they are (an FX.25 block)
};

// Clears the context, sets up both queues and the mark tone step. Not while
// the sampling or tone interrupt runs.
void AFSK_Init(Afsk* afsk);
// One demodulator sample, centred on zero within -4095..4095.
void AFSK_ADC_ISR(Afsk* afsk, int16_t curr_sample);
// Correlator over the last eight samples: > 0 space dominates, < 0 mark.
[[nodiscard]] int afsk_demod(int16_t curr_sample);
// The correlator's sample history as at power-on; not while sampling runs.
void afsk_correlator_reset();
// One decoded bit into the deframer; false when the queue overran.
[[nodiscard]] bool hdlc_parse(Hdlc* hdlc, bool bit, FIFOBuffer* fifo);
