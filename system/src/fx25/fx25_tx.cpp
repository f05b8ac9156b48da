// FX.25 transmit: HDLC bits packed into a code block in the transmit queue.
#include "fx25/fx25_tx.h"

#include "aprs/afsk_modulator.h"

namespace {

void fx25_tx_bit(fx25_tx_t* tx, bool bit) {
  tx->acc = static_cast<uint8_t>((tx->acc >> 1) | (bit ? 0x80 : 0));
  if ((++tx->bits & 7u) == 0 && tx->afsk != nullptr) {
    fifo_putc(tx->acc, &tx->afsk->tx_fifo);  // a byte of the data part
  }
}

// Flag bit k (0..7, in the order sent) of the pattern 0x7E.
inline bool fx25_flag_bit(uint8_t k) { return ((HDLC_FLAG >> k) & 1u) != 0; }

void fx25_tx_flag(fx25_tx_t* tx) {
  for (uint8_t k = 0; k < 8; ++k) {
    fx25_tx_bit(tx, fx25_flag_bit(k));
  }
  tx->ones = 0;
}

void fx25_tx_start(fx25_tx_t* tx) {
  tx->bits = 0;
  tx->acc = 0;
  tx->ones = 0;
  fx25_tx_flag(tx);
}

}  // namespace

void fx25_tx_measure(fx25_tx_t* tx) {
  tx->afsk = nullptr;
  tx->code = nullptr;
  fx25_tx_start(tx);
}

void fx25_tx_data(fx25_tx_t* tx, uint8_t c) {
  for (uint8_t i = 0; i < 8; ++i) {
    const bool bit = ((c >> i) & 1u) != 0;
    fx25_tx_bit(tx, bit);
    tx->ones = bit ? static_cast<uint8_t>(tx->ones + 1) : 0;
    if (tx->ones == AFSK_BIT_STUFF_LEN) {
      fx25_tx_bit(tx, false);
      tx->ones = 0;
    }
  }
}

bool fx25_tx_open(fx25_tx_t* tx, Afsk* afsk, uint8_t check_len) {
  const uint16_t bits = static_cast<uint16_t>(tx->bits + 8);  // and the closing flag
  const fx25_code_t* code = fx25_code_for(static_cast<uint16_t>((bits + 7) / 8), check_len);
  if (code == nullptr || afsk->sending || !fifo_isempty(&afsk->tx_fifo)) {
    return false;
  }
  static_assert(FX25_TAG_LEN + FX25_RS_BLOCK_MAX < CONFIG_AFSK_TX_BUFLEN, "a block fits the transmit queue");
  // Rewound while both of its ends are idle, the queue holds the block in
  // one piece.
  fifo_init(&afsk->tx_fifo, afsk->tx_buf, CONFIG_AFSK_TX_BUFLEN);
  tx->afsk = afsk;
  tx->code = code;
  afsk_tx_unstuffed(afsk, static_cast<uint16_t>(FX25_TAG_LEN + fx25_block_len(*code)));
  for (uint8_t i = 0; i < FX25_TAG_LEN; ++i) {
    fifo_putc(static_cast<uint8_t>(code->tag >> (8 * i)), &afsk->tx_fifo);
  }
  fx25_tx_start(tx);
  return true;
}

void fx25_tx_close(fx25_tx_t* tx) {
  fx25_tx_flag(tx);
  // Flags on, bit after bit, as a receiver that knows nothing of FX.25 sees
  // an idle line between frames.
  const uint16_t data_bits = static_cast<uint16_t>(tx->code->data_len * 8u);
  for (uint8_t k = 0; tx->bits < data_bits; k = static_cast<uint8_t>((k + 1) & 7u)) {
    fx25_tx_bit(tx, fx25_flag_bit(k));
  }
  // The check bytes form where they are sent from, after the data part.
  const uint8_t* data = tx->afsk->tx_buf + FX25_TAG_LEN;
  uint8_t* check = tx->afsk->tx_buf + FX25_TAG_LEN + tx->code->data_len;
  fx25_rs_encode(data, tx->code->data_len, tx->code->check_len, check);
  for (uint8_t i = 0; i < tx->code->check_len; ++i) {
    fifo_putc(check[i], &tx->afsk->tx_fifo);  // each is where it stands
  }
}
