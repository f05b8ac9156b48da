// DHT22 (AM2302) humidity sensor on PC4: the loop sends the start signal,
// the falling edges of the 40 data bits are timed in the EXTI4 interrupt on
// the 5 us tick of the one-wire driver, the loop decodes them later.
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

// Values of dht22State.
constexpr uint8_t DHT22_STATE_IDLE = 10;
constexpr uint8_t DHT22_STATE_COMMS = 11;
constexpr uint8_t DHT22_STATE_DATA_RDY = 12;
constexpr uint8_t DHT22_STATE_DATA_DECD = 13;
constexpr uint8_t DHT22_STATE_TIMEOUT = 14;
constexpr uint8_t DHT22_STATE_DONE = 15;
constexpr uint8_t DHT22_STATE_COMMS_IRQ = 16;

// In 5 us ticks.
constexpr int32_t DHT22_START_SIG_DURATION = 200;
constexpr int32_t DHT22_WAITING_FOR_START_RESP_DURATION = 12;
constexpr int32_t DHT22_INTERRUPT_DURATION = 40;
constexpr uint8_t DHT22_MAX_ZERO_DURATION = 20;

// The part's range, in the tenths it sends.
constexpr uint16_t DHT22_MAX_HUMIDITY_TENTHS = 1000;
constexpr uint16_t DHT22_MAX_TEMPERATURE_TENTHS = 800;
constexpr uint16_t DHT22_MIN_TEMPERATURE_TENTHS_BELOW_ZERO = 400;

constexpr uint8_t DHT22_EDGES = 41;  // the response's edge, then one per data bit
constexpr uint8_t DHT22_BYTES = 5;

extern volatile uint8_t dht22State;
extern volatile uint8_t bitsDuration[DHT22_EDGES];

void dht22_init();
void dht22_comm(dht22Values* in);
void dht22_irq_handler();
// DHT22_QF_DEGRADATED, values still stored, for a bad checksum or values
// outside the part's range (0..100 %RH, -40..80 degC).
void dht22_decode(dht22Values* data);
// Ends an exchange whose edges stopped coming (delay_5us run down).
void dht22_timeout_keeper();
// The exchange's end without the keeper's clean-up: line 4 masked, the tick
// stopped, the modem's interrupts back, DHT22_STATE_TIMEOUT. For the tick
// interrupt, which sees the edges stop at once; the next exchange starts
// from a clean driver anyway.
void dht22_stalled();
