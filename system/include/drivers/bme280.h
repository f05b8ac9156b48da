// BME280 pressure, humidity and temperature sensor: quality factor.
#pragma once

#include <cstdint>

// Full quality is 0 in this family.
enum bme280_qf_t : uint8_t {
  BME280_QF_FULL = 0,
  BME280_QF_NOT_AVAILABLE = 1,
  BME280_QF_HUMIDITY_DEGRADED = 2,
  BME280_QF_PRESSURE_DEGRADED = 3,
  BME280_QF_GEN_DEGRADED = 4,
  BME280_QF_UKNOWN = 5,
};
