// FX.25 receive. In the sampling interrupt: the last 64 decoded bits are
// compared with one tag per interrupt that has time for it (all eleven
// within a bit period; only those a cheap filter lets through cost a
// comparison), and the block a tag announces is collected into the
// decoded-frame mailbox, lent by the AX.25 receiver while it is free. In the
// main loop: the block is corrected in place, the frame inside deframed in
// place and delivered through the mailbox; a block beyond correction gives
// the plain frame inside if its FCS is good. The HDLC receiver drops frames
// while the mailbox is lent, so a frame heard both ways is delivered once.
//
// RAM: the block (at most 255 bytes) and the decoder's working room share
// the mailbox's raw_data, which holds no frame while it is lent.
#pragma once

#include <cstdint>

#include "aprs/ax25.h"

// Every bit the demodulator decodes, NRZI undone, in the order received.
void fx25_rx_bit(bool bit);
// The tags still to compare with the window, the next one in bit 0;
// sampling interrupt only.
extern uint16_t fx25_rx_candidates;
// The search's step with the next tag; through fx25_rx_search.
void fx25_rx_compare(AX25Ctx* ctx);
// A step of the tag search; sampling interrupt only, in the readings that do
// not run the AX.25 receive pass. Inline, so that the readings with no tag
// to compare (most of them) cost a load and a test.
inline void fx25_rx_search(AX25Ctx* ctx) {
  if (fx25_rx_candidates != 0) {
    fx25_rx_compare(ctx);
  }
}
// A block is being collected: the bits are in a frame, whatever the HDLC
// deframer makes of its check bytes.
bool fx25_rx_collecting();
// Main loop: a collected block corrected and its frame delivered (or the
// mailbox given back); true when there was one.
bool fx25_rx_poll(AX25Ctx* ctx);
// Search and collection as at power-on; not while sampling runs.
void fx25_rx_reset();
