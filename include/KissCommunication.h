// The station's KISS link to its host computer: received frames to the host,
// host frames to the radio, and the reception of host frames.
#pragma once

#include <cstdint>

#include "aprs/ax25.h"
#include "drivers/serial.h"
#include "kiss/kiss_framing.h"

constexpr uint16_t KISS_BUFFER_LN = 300;  // host frames, as received, must be shorter
constexpr int32_t KISS_TOO_LONG_FRM = -1;

// Results of ParseReceivedKISS.
constexpr short KISS_FRAME_SENT = 0;
constexpr short KISS_FRAME_REJECTED = 1;

// The unescaped frame from the host.
extern uint8_t kiss_buffer[KISS_BUFFER_LN];

// Wraps a received AX.25 frame (FCS excluded) as a KISS data frame; returns
// the KISS length or KISS_TOO_LONG_FRM.
int32_t SendKISSToHost(uint8_t* input_frame, uint16_t input_frame_len, uint8_t* output, uint16_t output_len);

// Checks and unescapes a host frame (FEND, command 0x00, data, FEND) into
// kiss_buffer; returns the unescaped length, or -1 when the frame must not
// go on air. Does not touch the modem.
int16_t kiss_unescape_host_frame(const uint8_t* input_frame_from_host, uint16_t input_len);
// Queues the frame in kiss_buffer (length from kiss_unescape_host_frame) once
// the modem is idle, and starts the transmitter.
void kiss_transmit_host_frame(uint16_t frame_len, AX25Ctx* ax25, Afsk* a);
// Both of the above: KISS_FRAME_SENT or KISS_FRAME_REJECTED.
short ParseReceivedKISS(uint8_t* input_frame_from_host, uint16_t input_len, AX25Ctx* ax25, Afsk* a);

// Host reception, one frame at a time from the KISS stream. A FEND both ends
// a frame and may open the next one, so back-to-back frames, shared or
// doubled FENDs and a frame cut by the buffer never throw the framing off.
// Arms a reception; `after_fend` says the last byte seen was a FEND that may
// open a frame (false: drop everything up to the next FEND first).
void kiss_host_rx_arm(srl_context_t* ctx, bool after_fend);
// After SRL_RX_DONE: unescapes the received frame into kiss_buffer and re-arms
// at once, so the host may send while the station transmits. Returns the
// frame length, or -1 when nothing is to go on air.
int16_t kiss_host_rx_take(srl_context_t* ctx);
