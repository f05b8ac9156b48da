// FX.25 transmit: an HDLC frame (flags and stuffing included) packed into
// the data part of a code block, with its check bytes, built straight into
// the modem's transmit queue, which is empty and idle: the block lies there
// from the start of the storage on, and its check bytes form in the place
// they are sent from, once the data part is there. The frame is fed twice, byte by byte with its FCS:
// once to measure it and choose the block, once to send it.
#pragma once

#include <cstdint>

#include "aprs/afsk.h"
#include "fx25/fx25_code.h"
#include "fx25/fx25_rs.h"

struct fx25_tx_t {
  Afsk* afsk;  // null while measuring
  const fx25_code_t* code;
  uint16_t bits;  // bits of the data part so far
  uint8_t acc;    // the byte being packed, its first bit in bit 0
  uint8_t ones;   // one bits of data in a row, for the stuffing
};

// Starts measuring a frame: its opening flag is counted.
void fx25_tx_measure(fx25_tx_t* tx);
// One byte of the frame, addresses through FCS, stuffed.
void fx25_tx_data(fx25_tx_t* tx, uint8_t c);
// After the measuring pass: picks the smallest block with `check_len` check
// bytes that holds the frame, queues its tag and the opening flag, and
// readies the sending pass; the frame's bytes follow through fx25_tx_data,
// then fx25_tx_close. False, with nothing queued, when no such block holds
// the frame or the modem is not idle with an empty queue (the block must be
// sent as it is from its first byte on).
bool fx25_tx_open(fx25_tx_t* tx, Afsk* afsk, uint8_t check_len);
// The closing flag, flags up to the end of the data part, and the check bytes.
void fx25_tx_close(fx25_tx_t* tx);
