// The station's KISS link to its host computer: received frames to the host,
// host frames to the radio, and the reception of host frames.
#pragma once

#include <cstdint>

#include "aprs/ax25.h"
#include "drivers/serial.h"
#include "kiss/kiss_framing.h"

constexpr uint16_t KISS_BUFFER_LN = 300;  // host frames, as received, must be shorter
constexpr int32_t KISS_TOO_LONG_FRM = -1;

// The unescaped frame from the host.
extern uint8_t kiss_buffer[KISS_BUFFER_LN];

// Wraps a received AX.25 frame (FCS excluded) as a KISS data frame; returns
// the KISS length or KISS_TOO_LONG_FRM.
[[nodiscard]] int32_t SendKISSToHost(uint8_t* input_frame, uint16_t input_frame_len, uint8_t* output, uint16_t output_len);

// Host reception. The host port receives all the time into its receive
// buffer, used as a ring of whole frames, so a burst from the host waits
// there while the station transmits. A FEND both ends a frame and may open
// the next one; after noise, a frame that lost a byte or one that found no
// room, the stream resynchronises at the next FEND. Frames lost whole are
// counted (kiss_host_no_room, kiss_host_overrun, main.h).
// Arms the reception with an empty ring, dropping everything up to the first FEND.
void kiss_host_rx_arm(srl_context_t* ctx);
// One step of the loop: takes a frame from the ring into kiss_buffer if none
// waits there, and sends the waiting one once the modem is idle, without
// waiting for it. True when a host frame went to the transmitter.
// A data frame goes once the modem is idle and channel access lets it
// (channel_access.h), a parameter frame of port 0 takes effect as it is
// taken, a SetHardware query is answered once the host port is free
// (kiss_hardware.h).
[[nodiscard]] bool kiss_host_rx_poll(AX25Ctx* ax25, Afsk* a);
// Bytes of host frames waiting for the transmitter (the ring and kiss_buffer).
[[nodiscard]] uint16_t kiss_host_bytes_waiting();
