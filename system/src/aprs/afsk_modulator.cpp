// AFSK modulator.
#include "aprs/afsk_modulator.h"

#include "aprs/audio_io.h"
#include "station_interface.h"

uint16_t afsk_preamble_flags = AFSK_PREAMBLE_FLAGS;
uint16_t afsk_trailer_flags = AFSK_TRAILER_FLAGS;

namespace {

// NRZI: a zero bit is a change of tone, a one bit keeps it.
inline void switch_tone(Afsk* af) { af->phase_inc = af->phase_inc == MARK_INC ? SPACE_INC : MARK_INC; }

// Ends the transmission from inside the tone interrupt.
inline uint8_t end_transmission(Afsk* af) {
  DA_Stop();
  af->tx_end_time = master_time;
  af->tx_unstuffed = 0;
  af->sending = false;
  return 0;
}

}  // namespace

void afsk_txStart(Afsk* af) {
  if (!af->sending) {
    ++tx10m;
    ++tx_since_boot;
    af->phase_inc = MARK_INC;
    af->phase_acc = 0;
    af->stuff_cnt = 0;
    af->sending = true;
    af->preamble_len = afsk_preamble_flags;
    DA_Start();
  }
  af->trailer_len = afsk_trailer_flags;
}

void afsk_tx_unstuffed(Afsk* af, uint16_t len) { af->tx_unstuffed = len; }

uint8_t AFSK_DAC_ISR(Afsk* afsk) {
  if (afsk->sample_count == 0) {
    if (afsk->bit_stuff && afsk->stuff_cnt >= AFSK_BIT_STUFF_LEN) {
      // Five ones of data get their zero before anything else follows, the
      // closing flag included; a pending data bit waits a period.
      afsk->stuff_cnt = 0;
      switch_tone(afsk);
    } else {
      if (afsk->tx_bit == 0) {
        if (fifo_isempty(&afsk->tx_fifo) && afsk->trailer_len == 0) {
          return end_transmission(afsk);
        }
        // Stuffing counts run across data bytes but start afresh after a flag.
        if (!afsk->bit_stuff) {
          afsk->stuff_cnt = 0;
        }
        afsk->bit_stuff = true;

        uint8_t byte;
        bool as_it_is = false;
        if (afsk->preamble_len > 0) {
          --afsk->preamble_len;
          byte = HDLC_FLAG;
        } else if (fifo_isempty(&afsk->tx_fifo)) {
          --afsk->trailer_len;
          byte = HDLC_FLAG;
        } else {
          byte = fifo_pop(&afsk->tx_fifo);
          if (afsk->tx_unstuffed != 0) {
            --afsk->tx_unstuffed;
            as_it_is = true;
          }
        }

        if (as_it_is) {
          afsk->bit_stuff = false;
        } else if (byte == AX25_ESC) {
          if (fifo_isempty(&afsk->tx_fifo)) {
            return end_transmission(afsk);
          }
          byte = fifo_pop(&afsk->tx_fifo);
        } else if (byte == HDLC_FLAG || byte == HDLC_RESET) {
          afsk->bit_stuff = false;
        }
        afsk->curr_out = byte;
        afsk->tx_bit = 0x01;
      }

      if ((afsk->curr_out & afsk->tx_bit) != 0) {
        ++afsk->stuff_cnt;
      } else {
        afsk->stuff_cnt = 0;
        switch_tone(afsk);
      }
      afsk->tx_bit = static_cast<uint8_t>(afsk->tx_bit << 1);
    }
    afsk->sample_count = SAMPLEPERBIT;
  }

  afsk->phase_acc = static_cast<uint16_t>((afsk->phase_acc + afsk->phase_inc) % SIN_LEN);
  --afsk->sample_count;
  return sin_sample(afsk->phase_acc);
}
