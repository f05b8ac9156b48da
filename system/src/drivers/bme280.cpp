// BME280 on the interrupt-driven I2C master. Compensation as in the data
// sheet (BST-BME280-DS002, section 4.2.3), 32-bit integer variants.
#include "drivers/bme280.h"

#include <cstring>

#include "drivers/i2c.h"
#include "station_interface.h"
#include "wait_hook.h"

// Sets up the sensor over I2C, reads its calibration and raw measurements, and converts them to
// temperature, pressure and humidity. A good bme280_reset has to come first, since set-up and
// reads refuse to run until bme280_sensor_avaliable is set. The conversions take their
// coefficients from bme280_calibration_data, so the calibration must be there before them.
// Temperature is converted first, because it leaves t_fine for the pressure and humidity formulas.
uint8_t bme280_sensor_avaliable = 0;
uint8_t bme280_calibration_data[BME280_CALIBRATION_SIZE];
uint8_t bme280_data_buffer[BME280_LN_RAW_DATA + 1];
// Fine temperature, written by bme280_get_temperature even when it then rejects the reading.
int32_t t_fine = 0;

namespace {

constexpr uint16_t BME280_RESTART_MS = 50;
constexpr int32_t HUMIDITY_MAX_Q22 = 419430400;  // 100 % in 1/1024 % shifted by 12
constexpr int8_t HUMIDITY_FULL = 100;
// The part's operating range: a reading outside it comes from a damaged
// calibration block or measurement and is not taken for the weather.
constexpr int32_t BME280_MIN_TEMPERATURE_CENTI = -4000;
constexpr int32_t BME280_MAX_TEMPERATURE_CENTI = 8500;
constexpr uint32_t BME280_MIN_PRESSURE_PA = 30000;
constexpr uint32_t BME280_MAX_PRESSURE_PA = 110000;

// The data sheet's 32-bit formulas with the wrap-around of the chip's
// arithmetic: they hold no overflow for a real part's coefficients, but a
// damaged calibration block must give a defined result (which the range
// check then rejects), not undefined behaviour.
constexpr int32_t mul(int32_t a, int32_t b) {
  // Unsigned arithmetic wraps modulo 2^32: 65536 times 65536 gives 0.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Waits for the transfer just started; false when it failed. The driver
// ends every transfer within its time-out, so the wait is bounded.
bool transfer_done() {
  // The state is changed by the I2C interrupts and the time-out check, so call this only where
  // both can still run.
  while (i2c_state != I2C_IDLE && i2c_state != I2C_ERROR) {
    platform_wait();
  }
  return i2c_state == I2C_IDLE;
}

// The list ends at its first zero, so a register value of 0 cannot be sent: it would cut off
// itself and all that follows.
bool write(const uint8_t* zero_terminated) {
  (void)i2c_send_data(TX_ADDR, zero_terminated, 0);  // always 0: the transfer's end tells
  return transfer_done();
}

// Reads on from the register address written just before. The target is touched only after the
// whole transfer has succeeded; n must be at least 1 and below I2C_BUFFER_LN.
bool read(uint8_t* to, uint8_t n) {
  if (i2c_receive_data(RX_ADDR, n) != 0 || !transfer_done()) {
    return false;
  }
  for (uint8_t i = 0; i < n; ++i) {
    to[i] = i2c_rx_data[i];
  }
  return true;
}

// Low byte first: 0x70 followed by 0x6B gives 0x6B70, which is 27504.
uint16_t u16(uint8_t i) {
  return static_cast<uint16_t>(bme280_calibration_data[i] | (bme280_calibration_data[i + 1] << 8));
}
int16_t s16(uint8_t i) { return static_cast<int16_t>(u16(i)); }

}  // namespace

uint16_t bme280_get_dig_T1() { return u16(0); }
int16_t bme280_get_dig_T2() { return s16(2); }
int16_t bme280_get_dig_T3() { return s16(4); }
uint16_t bme280_get_dig_P1() { return u16(6); }
int16_t bme280_get_dig_P2() { return s16(8); }
int16_t bme280_get_dig_P3() { return s16(10); }
int16_t bme280_get_dig_P4() { return s16(12); }
int16_t bme280_get_dig_P5() { return s16(14); }
int16_t bme280_get_dig_P6() { return s16(16); }
int16_t bme280_get_dig_P7() { return s16(18); }
int16_t bme280_get_dig_P8() { return s16(20); }
int16_t bme280_get_dig_P9() { return s16(22); }
uint8_t bme280_get_dig_H1() { return bme280_calibration_data[25]; }
int16_t bme280_get_dig_H2() { return s16(26); }
uint8_t bme280_get_dig_H3() { return bme280_calibration_data[28]; }
// A signed 12-bit value: byte 29 holds the upper eight bits and the low half of byte 30 the rest.
// Multiplying by 16 keeps the sign and leaves the low four bits free. Bytes 0x14 and 0x2E give 20
// * 16 + 14 = 334.
int16_t bme280_get_dig_H4() {
  return static_cast<int16_t>(static_cast<int8_t>(bme280_calibration_data[29]) * 16 |
                              (bme280_calibration_data[30] & 0x0F));
}
// Takes the other half of byte 30: with 0x2E there and 0x03 in byte 31 the result is 3 * 16 + 2 =
// 50.
int16_t bme280_get_dig_H5() {
  return static_cast<int16_t>(static_cast<int8_t>(bme280_calibration_data[31]) * 16 |
                              (bme280_calibration_data[30] >> 4));
}
int8_t bme280_get_dig_H6() { return static_cast<int8_t>(bme280_calibration_data[32]); }

int32_t bme280_reset(bme280_qf_t* qf) {
  const uint8_t reset[] = {RESET_ADDR, RESET_MAGIC_WORD, 0};
  if (!write(reset)) {
    *qf = BME280_QF_NOT_AVAILABLE;
    return BME280_SENSOR_NOT_RESPONDING;
  }
  bme280_sensor_avaliable = 1;
  // Gives the part time to restart before the caller goes on to set it up.
  delay_fixed(BME280_RESTART_MS);
  return BME280_OK;
}

int32_t bme280_setup() {
  if (bme280_sensor_avaliable == 0) {
    return BME280_SENSOR_NOT_AVALIABLE;
  }
  // Pairs of register address and value. The humidity oversampling goes first because the part
  // only takes it over with the following write to the measurement control register.
  const uint8_t setup[] = {CTRL_HUM_ADDR, HUMIDITY_OVERSAMPLING, CTRL_MEAS_ADDR, BME280_CTRL_MEAS,
                           CONFIG_ADDR,   BME280_CONFIG,         0};
  return write(setup) ? BME280_OK : BME280_SENSOR_NOT_RESPONDING;
}

int32_t bme280_read_calibration(uint8_t* calibration) {
  if (bme280_sensor_avaliable == 0) {
    return BME280_SENSOR_NOT_AVALIABLE;
  }
  // Cleared first, so that a failed read leaves zeros and not an old calibration in the part not
  // reached.
  std::memset(calibration, 0, BME280_LN_CALIBRATION);
  const uint8_t first[] = {CALIB00_ADDR, 0};
  if (!write(first) || !read(calibration, CALIB00_READ_LN)) {
    return BME280_SENSOR_NOT_RESPONDING;
  }
  const uint8_t second[] = {CALIB26_ADDR, 0};
  // The second block goes directly behind the first, where the offsets of the humidity getters
  // expect it.
  if (!write(second) || !read(calibration + CALIB00_READ_LN, CALIB26_READ_LN)) {
    return BME280_SENSOR_NOT_RESPONDING;
  }
  return BME280_OK;
}

int32_t bme280_read_raw_data(uint8_t* raw_data) {
  if (bme280_sensor_avaliable == 0) {
    return BME280_SENSOR_NOT_AVALIABLE;
  }
  const uint8_t address[] = {PRESS_MSB_ADDR, 0};
  if (!write(address)) {
    return BME280_SENSOR_NOT_RESPONDING;
  }
  std::memset(raw_data, 0, BME280_LN_RAW_DATA);
  // One transfer fetches all the measurements, so they belong together. If it fails the buffer
  // holds zeros, whereas a failed address write leaves the old content.
  return read(raw_data, BME280_LN_RAW_DATA) ? BME280_OK : BME280_SENSOR_NOT_RESPONDING;
}

int32_t bme280_get_temperature(float* out, uint32_t raw_data, bme280_qf_t* qf) {
  const int32_t adc_T = static_cast<int32_t>(raw_data);
  const int32_t T1 = bme280_get_dig_T1();
  const int32_t a = mul((adc_T >> 3) - (T1 << 1), bme280_get_dig_T2()) >> 11;
  const int32_t d = (adc_T >> 4) - T1;
  const int32_t b = mul(mul(d, d) >> 12, bme280_get_dig_T3()) >> 14;
  t_fine = a + b;
  // Hundredths of a degree, rounded by adding half of 256: a t_fine of 128422 gives 642238 >> 8 =
  // 2508, or 25.08 degC.
  const int32_t t = (t_fine * 5 + 128) >> 8;
  if (t < BME280_MIN_TEMPERATURE_CENTI || t > BME280_MAX_TEMPERATURE_CENTI) {
    *qf = BME280_QF_GEN_DEGRADED;
    return BME280_WRONG_TEMPERATURE_READOUT;
  }
  *out = static_cast<float>(t) / 100.0f;
  return BME280_OK;
}

int32_t bme280_get_pressure(float* out, uint32_t raw_data, bme280_qf_t* qf) {
  const int32_t adc_P = static_cast<int32_t>(raw_data);
  // Half the distance from 25 degC, where t_fine is 128000. A t_fine of 128422 gives 211.
  int32_t a = (t_fine >> 1) - 64000;
  int32_t b = mul(mul(a >> 2, a >> 2) >> 11, bme280_get_dig_P6());
  b = add(b, mul(a, bme280_get_dig_P5()) << 1);
  b = add(b >> 2, static_cast<int32_t>(bme280_get_dig_P4()) << 16);
  a = add(mul(bme280_get_dig_P3(), mul(a >> 2, a >> 2) >> 13) >> 3, mul(bme280_get_dig_P2(), a) >> 1) >> 18;
  a = mul(32768 + a, bme280_get_dig_P1()) >> 15;
  // Must be checked before the divisions below. A zero P1, as in a blank calibration, makes this
  // divisor 0.
  if (a == 0) {
    *qf = BME280_QF_PRESSURE_DEGRADED;
    return BME280_WRONG_PRESSURE_READOUT;
  }
  uint32_t p = (static_cast<uint32_t>((1048576 - adc_P) - (b >> 12))) * 3125u;
  // Below 2^31 doubling first fits 32 bits and keeps the precision. A p of 3000000000 would
  // overflow when doubled, so it is divided first.
  if (p < 0x80000000u) {
    p = (p << 1) / static_cast<uint32_t>(a);
  } else {
    p = (p / static_cast<uint32_t>(a)) * 2u;
  }
  a = mul(bme280_get_dig_P9(), static_cast<int32_t>(((p >> 3) * (p >> 3)) >> 13)) >> 12;
  b = mul(static_cast<int32_t>(p >> 2), bme280_get_dig_P8()) >> 13;
  p = static_cast<uint32_t>(add(static_cast<int32_t>(p), add(add(a, b), bme280_get_dig_P7()) >> 4));
  // p is in pascal and goes out divided by 100, in hPa. A sum that went negative appears as a huge
  // unsigned number, so the upper limit catches it too.
  if (p < BME280_MIN_PRESSURE_PA || p > BME280_MAX_PRESSURE_PA) {
    *qf = BME280_QF_PRESSURE_DEGRADED;
    return BME280_WRONG_PRESSURE_READOUT;
  }
  *out = static_cast<float>(p) / 100.0f;
  return BME280_OK;
}

int32_t bme280_get_humidity(int8_t* out, uint16_t raw_data, bme280_qf_t* qf) {
  const int32_t adc_H = raw_data;
  // The distance from 15 degC, where t_fine is 76800.
  const int32_t x = t_fine - 76800;
  const int32_t offset =
      add(sub(sub(adc_H << 14, static_cast<int32_t>(bme280_get_dig_H4()) << 20), mul(bme280_get_dig_H5(), x)), 16384) >>
      15;
  // At x = 0 the H3 and H6 terms drop out and this is 128 times H2: 362 gives 46336. The 8192
  // rounds before the shift by 14.
  const int32_t scale =
      add(mul(add(mul(mul(x, bme280_get_dig_H6()) >> 10, add(mul(x, bme280_get_dig_H3()) >> 11, 32768)) >> 10,
                  2097152),
              bme280_get_dig_H2()),
          8192) >>
      14;
  int32_t v = mul(offset, scale);
  v = sub(v, mul(mul(v >> 15, v >> 15) >> 7, bme280_get_dig_H1()) >> 4);
  // Limited to 0 to 100 % before the narrowing to int8_t. The shift by 22 then drops the fraction:
  // 419430400 becomes 100.
  v = v < 0 ? 0 : v > HUMIDITY_MAX_Q22 ? HUMIDITY_MAX_Q22 : v;
  *out = static_cast<int8_t>(v >> 22);
  // Full saturation is only marked in qf; the value is still delivered with BME280_OK.
  if (*out >= HUMIDITY_FULL) {
    *qf = BME280_QF_HUMIDITY_DEGRADED;
  }
  return BME280_OK;
}
