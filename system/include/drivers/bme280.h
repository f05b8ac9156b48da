// BME280 pressure, humidity and temperature sensor on I2C: reset, set-up,
// calibration, raw read-out and the data sheet's 32-bit integer compensation.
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

constexpr int32_t BME280_OK = 0;
constexpr int32_t BME280_SENSOR_NOT_RESPONDING = -1;
constexpr int32_t BME280_SENSOR_NOT_AVALIABLE = -2;
constexpr int32_t BME280_WRONG_PRESSURE_READOUT = -3;
constexpr int32_t BME280_WRONG_HUMIDITY_READOUT = -4;
constexpr int32_t BME280_WRONG_TEMPERATURE_READOUT = -5;

// Bus addresses (7-bit 0x76 with the read/write bit) and registers.
constexpr uint8_t TX_ADDR = 0xEC;
constexpr uint8_t RX_ADDR = 0xED;
constexpr uint8_t RESET_ADDR = 0xE0;
constexpr uint8_t RESET_MAGIC_WORD = 0xB6;
constexpr uint8_t CTRL_HUM_ADDR = 0xF2;
constexpr uint8_t CTRL_MEAS_ADDR = 0xF4;
constexpr uint8_t CONFIG_ADDR = 0xF5;
constexpr uint8_t PRESS_MSB_ADDR = 0xF7;
constexpr uint8_t CALIB00_ADDR = 0x88;
constexpr uint8_t CALIB00_READ_LN = 26;
constexpr uint8_t CALIB26_ADDR = 0xE1;
constexpr uint8_t CALIB26_READ_LN = 16;
constexpr uint8_t BME280_LN_CALIBRATION = 41;
constexpr uint8_t BME280_CALIBRATION_SIZE = CALIB00_READ_LN + CALIB26_READ_LN;
constexpr uint8_t BME280_LN_RAW_DATA = 8;

// Register contents written by bme280_setup.
constexpr uint8_t HUMIDITY_OVERSAMPLING = 4;     // x8
constexpr uint8_t TEMPERATURE_OVERSAMPLING = 3;  // x4
constexpr uint8_t PRESSURE_OVERSAMPLING = 3;     // x4
constexpr uint8_t BME280_MODE_NORMAL = 3;
constexpr uint8_t BME280_CTRL_MEAS =
    (TEMPERATURE_OVERSAMPLING << 5) | (PRESSURE_OVERSAMPLING << 2) | BME280_MODE_NORMAL;
constexpr uint8_t BME280_CONFIG = 7u << 5;  // standby 20 ms, filter off, no 3-wire SPI
static_assert(BME280_CTRL_MEAS == 0x6F && BME280_CONFIG == 0xE0);

extern uint8_t bme280_sensor_avaliable;
extern uint8_t bme280_calibration_data[BME280_CALIBRATION_SIZE];
extern uint8_t bme280_data_buffer[BME280_LN_RAW_DATA + 1];
extern int32_t t_fine;

[[nodiscard]] int32_t bme280_reset(bme280_qf_t* qf);
[[nodiscard]] int32_t bme280_setup();
[[nodiscard]] int32_t bme280_read_calibration(uint8_t* calibration);
[[nodiscard]] int32_t bme280_read_raw_data(uint8_t* raw_data);
// A temperature outside -40..85 degC or a pressure outside 300..1100 hPa
// (the part's range) leaves *out alone and lowers *qf (BME280_QF_GEN_DEGRADED,
// BME280_QF_PRESSURE_DEGRADED).
[[nodiscard]] int32_t bme280_get_temperature(float* out, uint32_t raw_data, bme280_qf_t* qf);
[[nodiscard]] int32_t bme280_get_pressure(float* out, uint32_t raw_data, bme280_qf_t* qf);
[[nodiscard]] int32_t bme280_get_humidity(int8_t* out, uint16_t raw_data, bme280_qf_t* qf);

// The coefficients of bme280_calibration_data (data sheet names).
[[nodiscard]] uint16_t bme280_get_dig_T1();
[[nodiscard]] int16_t bme280_get_dig_T2();
[[nodiscard]] int16_t bme280_get_dig_T3();
[[nodiscard]] uint16_t bme280_get_dig_P1();
[[nodiscard]] int16_t bme280_get_dig_P2();
[[nodiscard]] int16_t bme280_get_dig_P3();
[[nodiscard]] int16_t bme280_get_dig_P4();
[[nodiscard]] int16_t bme280_get_dig_P5();
[[nodiscard]] int16_t bme280_get_dig_P6();
[[nodiscard]] int16_t bme280_get_dig_P7();
[[nodiscard]] int16_t bme280_get_dig_P8();
[[nodiscard]] int16_t bme280_get_dig_P9();
[[nodiscard]] uint8_t bme280_get_dig_H1();
[[nodiscard]] int16_t bme280_get_dig_H2();
[[nodiscard]] uint8_t bme280_get_dig_H3();
[[nodiscard]] int16_t bme280_get_dig_H4();
[[nodiscard]] int16_t bme280_get_dig_H5();
[[nodiscard]] int8_t bme280_get_dig_H6();
