// Answers to the host's SetHardware queries (KISS command 6), in the text
// convention of soundcard TNCs: the host sends "NAME:" and the station
// answers a SetHardware frame "NAME:value".
//   TNC:    the firmware and its version
//   TXBUF:  bytes from the host waiting to go on air
//   LEVEL:  audio level of the last heard frame, then its mark and space
//           levels, in per cent of the audio input's full swing: "48 (48/40)"
//   STATS:  counters since start-up (KISS_HW_STATS)
#pragma once

#include <cstdint>

#include "drivers/serial.h"

constexpr char KISS_HW_FIRMWARE[] = "VELMORA 1.0";

// One counter of the STATS answer: its name and how to read it.
struct kiss_hw_stat_t {
  const char* name;
  uint32_t (*value)();
};
extern const kiss_hw_stat_t KISS_HW_STATS[];
extern const uint8_t KISS_HW_STATS_LEN;

// Latches the tone levels of the frame the loop is handing on.
void kiss_hw_frame_heard();
// Channel busy time since start-up in per cent.
[[nodiscard]] uint32_t kiss_hw_busy_percent();
// Answers `query` (`len` bytes of text) on the host port, which is free; a
// query it does not know gets no answer.
void kiss_hw_answer(const uint8_t* query, uint16_t len, srl_context_t* port);
