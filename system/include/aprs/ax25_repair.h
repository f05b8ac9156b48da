// Repair of received frames whose FCS fails: one tone decision of the
// demodulator taken the wrong way, found from the FCS syndrome in one pass
// over the frame, also where the wrong tone made or broke a run of five ones
// (so that the receiver dropped a data bit as a stuffed one, or kept a
// stuffed bit as data), or one decision the bit clock lost or took twice;
// or two to four of the decisions the demodulator was least sure of. Runs in the main loop on the mailbox's copy of the
// frame (ax25.h).
#pragma once

#include <cstdint>

#include "aprs/ax25.h"

// The frame in `frame` as the receiver kept it: `bits` bits (least
// significant first in each byte, as on air), the destuffed bits between the
// flags; `room` bytes of storage; `doubts`, the demodulator's least sure
// decisions of the frame (put in the order they came here), or null. The
// frame is repaired when exactly one tone decision taken the other way (or
// one decision lost or taken twice, where that makes whole bytes) gives a
// good FCS, or else two to four of the least sure ones do (also where
// they make or drop stuffed bits) and no other such set is as sure; failing
// that, the same is tried with up to three bytes on air in front dropped
// (preamble flags the demodulator got wrong, which the deframer took for
// the frame's start; one with a run of five ones left as seven bits). A repair is kept only when the frame looks like one a station
// sent (ax25_repair_plausible): on a frame damaged in more places the
// syndrome points at a wrong bit now and then. The repaired frame (FCS
// included) is written over `frame` and its length in bytes returned;
// otherwise 0 and `frame` is left as it was.
[[nodiscard]] uint16_t ax25_repair_frame(uint8_t* frame, uint16_t bits, uint16_t room, AfskDoubts* doubts);

// Whether a frame (FCS excluded) looks like an APRS frame that a station
// sent: a UI frame with no layer 3, every address of upper-case letters and
// digits padded with spaces, the address field ended, and an information
// field of APRS text (printable, Mic-E's bytes 0x1C to 0x7F, a CR or LF
// only at the end). A frame received whole needs none of this; a repaired
// one does, as an accident of the FCS most often leaves other bytes wrong.
[[nodiscard]] bool ax25_repair_plausible(const uint8_t* frame, uint16_t len);

// Main loop: repairs the damaged frame the receiver left in the mailbox, if
// any, and when the repair holds decodes it into the record and raises the
// flag as for a frame received whole. Returns at once when there is none.
void ax25_repair_poll(AX25Ctx* ctx);
