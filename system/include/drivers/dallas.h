// DS18B20 one-wire thermometer on a split pin pair (an open-drain output
// pulls the line low, the next pin up reads it back), the 5 us tick that
// times it and the DHT22, and the ring of accepted readings.
#pragma once

#include <cstdint>

#include "stm32f100.h"

enum dallas_qf_t : uint8_t {
  DALLAS_QF_UNKNOWN = 0,
  DALLAS_QF_FULL = 1,
  DALLAS_QF_DEGRADATED = 2,
  DALLAS_QF_NOT_AVALIABLE = 3,
};

constexpr uint8_t DALLAS_AVERAGE_LN = 9;
// Marks an empty slot of the ring; also the reading of a failed query.
constexpr float DALLAS_INIT_VALUE = -128.0f;

// Full quality inside this range, degraded up to the plausible one.
constexpr float TELEMETRY_MIN_DALLAS = -25.0f;
constexpr float TELEMETRY_MAX_DALLAS = 38.75f;
constexpr float DALLAS_PLAUSIBLE_MIN = -50.0f;
constexpr float DALLAS_PLAUSIBLE_MAX = 120.0f;

struct dallas_average_t {
  float values[DALLAS_AVERAGE_LN];
  float* begin;
  float* end;  // last slot, not one past it
  float* current;
};

struct dallas_struct_t {
  GPIO_TypeDef* GPIOx;
  uint16_t GPIO_Pin;        // output
  uint16_t GPIO_Pin_input;  // the next pin up
};
extern dallas_struct_t dallas;

constexpr uint8_t DALLAS_SCRATCHPAD_LN = 9;

void dallas_init(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, uint16_t GPIO_PinSource, dallas_average_t* average);
// Starts the 5 us tick and suspends the modem's timer interrupts.
void dallas_config_timer();
// Stops the tick and resumes the modem's timer interrupts.
void dallas_deconfig_timer();
// Waits n ticks of 5 us (between n - 1 and n: the first comes at any phase).
void dallas_wait_ticks(int32_t n);
// Holds off every interrupt but the 5 us tick (and returns what to give
// dallas_slot_close): for the timed part of a bit, from its falling edge to
// its release or its sample, which a handler in between would stretch past
// what the part takes.
uint32_t dallas_slot_open();
void dallas_slot_close(uint32_t saved);
// 0 when a presence pulse answered the reset, -1 otherwise.
[[nodiscard]] char dallas_reset();
void dallas_send_byte(char data);
[[nodiscard]] char dallas_receive_byte();
// A measurement is two exchanges, each with the modem's interrupts off,
// DALLAS_CONVERSION_MS apart (the 750 ms of a 12-bit conversion and a
// margin), during which the part converts on its own and the station runs.
constexpr uint16_t DALLAS_CONVERSION_MS = 950;
// Reset, Skip ROM, Convert T: about 2.3 ms.
void dallas_start_conversion();
// Reset, Skip ROM, Read Scratchpad: about 8.4 ms. The temperature and its
// quality; -128.0 and DALLAS_QF_NOT_AVALIABLE for no part, a stuck bus or a
// CRC error.
[[nodiscard]] float dallas_read_temperature(dallas_qf_t* qf);
// The temperature of a scratchpad's first two bytes, and its quality.
[[nodiscard]] float dallas_convert(uint8_t lsb, uint8_t msb);
[[nodiscard]] dallas_qf_t dallas_classify(float temperature);
// One-wire CRC-8 (x^8 + x^5 + x^4 + 1, reflected, initial 0).
[[nodiscard]] uint8_t dallas_calculate_crc8(const uint8_t* addr, uint8_t len);
void dallas_average(float in, dallas_average_t* average);
[[nodiscard]] float dallas_get_average(const dallas_average_t* average);
[[nodiscard]] float dallas_get_min(const dallas_average_t* average);
[[nodiscard]] float dallas_get_max(const dallas_average_t* average);
