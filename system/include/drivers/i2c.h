// I2C1 bus master, one transfer at a time (a write of up to 32 bytes or a
// read of up to 31), driven by the event and error interrupts. The caller
// starts a transfer and polls i2c_state until it is I2C_IDLE (done) or
// I2C_ERROR (failed: refused three times, a bus error, or more than
// I2C_TIMEOUT ms).
#pragma once

#include <cstdint>

enum i2c_state_t : uint8_t {
  I2C_IDLE = 0,
  I2C_RXING = 1,
  I2C_TXING = 2,
  I2C_ERROR = 3,
};

constexpr uint8_t I2C_BUFFER_LN = 32;
constexpr uint8_t MAX_I2C_ERRORS_PER_COMM = 5;
constexpr uint32_t I2C_TIMEOUT = 100;  // ms
constexpr uint32_t I2C_BUS_CLOCK_HZ = 50000;

extern volatile i2c_state_t i2c_state;
extern volatile uint8_t i2c_tx_data[I2C_BUFFER_LN];
extern volatile uint8_t i2c_rx_data[I2C_BUFFER_LN];  // a read, then a zero byte
extern volatile uint8_t i2c_error_counter;
extern int i2cPinRemap;  // 0: PB6 SCL, PB7 SDA; else PB8/PB9

void i2cConfigure();
// Writes `data` up to its first zero byte (at most 32), or the single byte
// 0x00 when `null` is 1. Returns 0.
[[nodiscard]] int i2c_send_data(int addr, const uint8_t* data, int null);
// Reads `num` bytes (1..31) into i2c_rx_data. Returns 0, or -1 for a count
// the buffer cannot take (nothing started).
[[nodiscard]] int i2c_receive_data(int addr, int num);
void i2cStart();
void i2cStop();
[[nodiscard]] int i2cReinit();
void i2cIrqHandler();
void i2cErrIrqHandler();
// Every 10 ms, from the tick: ends a transfer that has hung.
void i2cKeepTimeout();
