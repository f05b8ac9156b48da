// AFSK receive path: correlator, bit clock recovery, NRZI and HDLC deframing.
#include "aprs/afsk.h"

#include <array>
#include <cstring>

#include "fx25/fx25_rx.h"

namespace {

// --- Correlator coefficients ------------------------------------------------
// The coefficients are fixed by the tone plan, so they are computed by the
// compiler and live in flash; the recipe keeps 6.283 for 2*pi and truncates
// toward zero, which the checks below pin down entry by entry.
constexpr double CORR_AMPLITUDE = 4095;

enum class CorrPart : uint8_t { I, Q };

constexpr std::array<int16_t, SAMPLEPERBIT> afsk_corr_table(uint16_t freq, CorrPart part) {
  std::array<int16_t, SAMPLEPERBIT> t{};
  for (int i = 0; i < SAMPLEPERBIT; ++i) {
    const double x = i * 6.283 * (1.0 / SAMPLEPERBIT);
    const double arg = x * freq / BITRATE;
    const double v = part == CorrPart::I ? afsk_cos(arg) : afsk_sin(arg);
    t[i] = static_cast<int16_t>(v * CORR_AMPLITUDE);  // truncation toward zero
  }
  return t;
}

constexpr std::array<int16_t, SAMPLEPERBIT> corr_mark_i = afsk_corr_table(FREQ_MARK, CorrPart::I);
constexpr std::array<int16_t, SAMPLEPERBIT> corr_mark_q = afsk_corr_table(FREQ_MARK, CorrPart::Q);
constexpr std::array<int16_t, SAMPLEPERBIT> corr_space_i = afsk_corr_table(FREQ_SPACE, CorrPart::I);
constexpr std::array<int16_t, SAMPLEPERBIT> corr_space_q = afsk_corr_table(FREQ_SPACE, CorrPart::Q);

static_assert(corr_mark_i == std::array<int16_t, 8>{4095, 2895, 0, -2895, -4094, -2895, 0, 2895});
static_assert(corr_mark_q == std::array<int16_t, 8>{0, 2895, 4094, 2895, 0, -2895, -4094, -2896});
static_assert(corr_space_i == std::array<int16_t, 8>{4095, 534, -3955, -1567, 3546, 2493, -2894, -3249});
static_assert(corr_space_q == std::array<int16_t, 8>{0, 4059, 1060, -3783, -2048, 3248, 2896, -2491});

// Sample history of the one demodulator; runs on from start-up.
int16_t data[SAMPLEPERBIT];
uint8_t ptr;

// Pushes a byte, or on a full queue abandons the frame: the consumer then
// resynchronises at the next flag. Inline: it runs in the sampling
// interrupt, twice for a bit that ends a byte travelling escaped.
[[gnu::always_inline]] inline bool hdlc_push(Hdlc* hdlc, uint8_t c, FIFOBuffer* fifo) {
  if (fifo_isfull(fifo)) {
    hdlc->rxstart = false;
    fifo_flush(fifo);
    return false;
  }
  fifo_push(fifo, c);
  return true;
}

}  // namespace

void AFSK_Init(Afsk* afsk) {
  std::memset(static_cast<void*>(afsk), 0, sizeof(Afsk));
  fifo_init(&afsk->rx_fifo, afsk->rx_buf, CONFIG_AFSK_RX_BUFLEN);
  fifo_init(&afsk->tx_fifo, afsk->tx_buf, CONFIG_AFSK_TX_BUFLEN);
  afsk->phase_inc = MARK_INC;
}

void afsk_correlator_reset() {
  std::memset(data, 0, sizeof data);
  ptr = 0;
}

int afsk_demod(int16_t curr_sample) {
  data[ptr] = curr_sample;
  ptr = static_cast<uint8_t>((ptr + 1) % SAMPLEPERBIT);

  int32_t mi = 0, mq = 0, si = 0, sq = 0;
  for (uint8_t i = 0; i < SAMPLEPERBIT; ++i) {
    const int32_t d = data[(ptr + i) % SAMPLEPERBIT];  // i = 0: oldest sample
    mi += d * corr_mark_i[i];
    mq += d * corr_mark_q[i];
    si += d * corr_space_i[i];
    sq += d * corr_space_q[i];
  }
  mi >>= 12;
  mq >>= 12;
  si >>= 12;
  sq >>= 12;
  return si * si + sq * sq - mi * mi - mq * mq;
}

void AFSK_ADC_ISR(Afsk* afsk, int16_t curr_sample) {
  afsk->sampled_bits = static_cast<uint8_t>((afsk->sampled_bits << 1) | (afsk_demod(curr_sample) > 0 ? 1 : 0));

  // A tone change pulls the clock so that changes fall half-way between
  // two bit decisions.
  if (((afsk->sampled_bits ^ (afsk->sampled_bits >> 1)) & 1u) != 0) {
    afsk->curr_phase = static_cast<int8_t>(afsk->curr_phase < PHASE_THRES ? afsk->curr_phase + PHASE_INC
                                                                           : afsk->curr_phase - PHASE_INC);
  }
  afsk->curr_phase = static_cast<int8_t>(afsk->curr_phase + PHASE_BIT);

  if (afsk->curr_phase >= PHASE_MAX) {
    afsk->curr_phase = static_cast<int8_t>(afsk->curr_phase % PHASE_MAX);

    // Majority of the three samples around the bit centre.
    const uint8_t around = afsk->sampled_bits & 0x07;
    const bool tone = around == 3 || around == 5 || around == 6 || around == 7;
    afsk->found_bits = static_cast<uint8_t>((afsk->found_bits << 1) | (tone ? 1 : 0));

    // NRZI: no tone change is a one.
    const bool bit = ((afsk->found_bits ^ (afsk->found_bits >> 1)) & 1u) == 0;
    if (!hdlc_parse(&afsk->hdlc, bit, &afsk->rx_fifo)) {
      afsk->status = afsk->status | AFSK_RXFIFO_OVERRUN;
    }
  }
}

bool hdlc_parse(Hdlc* hdlc, bool bit, FIFOBuffer* fifo) {
  fx25_rx_bit(bit);  // the FX.25 tags and blocks are in the same bits, before any deframing
  bool ret = true;
  hdlc->demod_bits = static_cast<uint8_t>((hdlc->demod_bits << 1) | (bit ? 1 : 0));

  if (hdlc->demod_bits == HDLC_FLAG) {
    // A flag after a data byte ends the frame body.
    if (!fifo_isfull(fifo) && !hdlc->s) {
      hdlc->raw_dcd = false;
    }
    ret = hdlc_push(hdlc, HDLC_FLAG, fifo);
    if (ret) {
      hdlc->rxstart = true;
    }
    hdlc->flag_bits = hdlc->bit_idx;
    hdlc->currchar = 0;
    hdlc->bit_idx = 0;
    hdlc->s = true;
    return ret;
  }

  if ((hdlc->demod_bits & HDLC_ABORT_MASK) == HDLC_ABORT_MASK) {
    // The receiver must drop what it has of the frame: its bytes may even
    // carry a good FCS, yet the sender gave the frame up.
    if (hdlc->rxstart) {
      ret = hdlc_push(hdlc, HDLC_RESET, fifo);
    }
    hdlc->rxstart = false;
    hdlc->s = false;
    return ret;
  }

  if (!hdlc->rxstart) {
    return true;
  }

  if ((hdlc->demod_bits & HDLC_STUFF_MASK) == HDLC_STUFFED) {
    return true;
  }

  if (bit) {
    hdlc->currchar |= 0x80;
  }
  if (++hdlc->bit_idx < 8) {
    hdlc->currchar >>= 1;
    return true;
  }

  // Data bytes that look like markers travel escaped.
  if (hdlc->currchar == HDLC_FLAG || hdlc->currchar == HDLC_RESET || hdlc->currchar == AX25_ESC) {
    ret = hdlc_push(hdlc, AX25_ESC, fifo) && ret;
  }
  ret = hdlc_push(hdlc, hdlc->currchar, fifo) && ret;

  hdlc->currchar = 0;
  hdlc->bit_idx = 0;
  if (hdlc->s && !hdlc->raw_dcd) {
    hdlc->raw_dcd = true;
  }
  hdlc->s = false;
  return ret;
}
