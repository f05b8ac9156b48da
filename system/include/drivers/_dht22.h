// DHT22 humidity sensor: quality factor and the decoded record.
#pragma once

#include <cstdint>

enum dht22QF : uint8_t {
  DHT22_QF_UNKNOWN = 0,
  DHT22_QF_FULL = 1,
  DHT22_QF_DEGRADATED = 2,
  DHT22_QF_UNAVALIABLE = 3,
};

struct dht22Values {
  uint8_t humidity;            // % RH, the sensor's tenths truncated
  uint16_t scaledTemperature;  // 0.1 degC, negative values as two's complement
  dht22QF qf;
};
