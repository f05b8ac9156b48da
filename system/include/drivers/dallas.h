// DS18B20 one-wire thermometer: quality factor of a query and the ring of
// accepted readings.
#pragma once

#include <cstdint>

enum dallas_qf_t : uint8_t {
  DALLAS_QF_UNKNOWN = 0,
  DALLAS_QF_FULL = 1,
  DALLAS_QF_DEGRADATED = 2,
  DALLAS_QF_NOT_AVALIABLE = 3,
};

constexpr uint8_t DALLAS_AVERAGE_LN = 9;
// Marks an empty slot of the ring; also the reading of a failed query.
constexpr float DALLAS_INIT_VALUE = -128.0f;

struct dallas_average_t {
  float values[DALLAS_AVERAGE_LN];
  float* begin;
  float* end;  // last slot, not one past it
  float* current;
};
