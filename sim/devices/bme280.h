// BME280 at address 0x76 on I2C1: its registers (chip id, reset, the two
// calibration blocks, control, status, the measurement block), written in
// register/value pairs and read with auto-increment, as the data sheet has
// it. The calibration block holds the data sheet's example coefficients
// unless changed; the raw codes are those that the data sheet's floating-
// point compensation turns into the weather's temperature, pressure and
// humidity, found by inverting it. Measurements run only in normal mode.
//
// Failures: "nack" (the part does not acknowledge), "bus-low" (it hangs with
// SDA low, until a power cycle), "zero-divisor" (a calibration block whose
// dig_P1 of 0 makes the pressure divisor zero). Unpowered, it does not
// answer; powered up, it starts from its reset values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "devices/sensor_model.h"
#include "vm/i2c.h"
#include "devices/weather.h"

namespace sim {

class Bme280 : public SensorModel, public vm::I2cTarget {
 public:
  static constexpr uint8_t ADDRESS = 0x76;
  static constexpr uint8_t CHIP_ID = 0x60;

  struct Calibration {
    uint16_t T1;
    int16_t T2, T3;
    uint16_t P1;
    int16_t P2, P3, P4, P5, P6, P7, P8, P9;
    uint8_t H1;
    int16_t H2;
    uint8_t H3;
    int16_t H4, H5;
    int8_t H6;
  };
  // BST-BME280-DS002 section 4.2.3 example (T and P); typical H coefficients.
  static constexpr Calibration DATASHEET_EXAMPLE{27504, 26435, -1000, 36477, -10685, 3024, 2855, 140, -7, 15500,
                                                 -14600, 6000,  75,    362,   0,      313,  50,   30};

  Bme280(const Weather& weather, char supply_port, int supply_pin);
  ~Bme280() override;
  void set_calibration(const Calibration& c) { calibration_ = c; }

  // The raw codes for these values with the calibration in force.
  struct Raw {
    uint32_t temperature, pressure;  // 20 bits
    uint16_t humidity;
  };
  // Measurements that give these codes whatever the weather (a part out of
  // its range or out of order); nullopt: the weather's again.
  void set_raw(std::optional<Raw> raw) { scripted_raw_ = raw; }
  Raw raw_for(const WeatherValues& v) const { return raw_for_calibration(in_force(), v); }
  static Raw raw_for_calibration(const Calibration& c, const WeatherValues& v);
  // The data sheet's double-precision compensation of raw codes.
  static WeatherValues compensate(const Calibration& c, const Raw& raw);

  uint8_t register_value(uint8_t reg) const { return regs_[reg]; }

  uint8_t i2c_address() const override { return ADDRESS; }
  bool i2c_start(bool read) override;
  bool i2c_write(uint8_t byte) override;
  uint8_t i2c_read() override;
  void i2c_stop() override;
  bool i2c_holds_bus() const override;

 protected:
  void on_power(bool on) override;

 private:
  void power_on_reset();
  void load_calibration();
  void measure();
  Calibration in_force() const;

  const Weather& weather_;
  Calibration calibration_ = DATASHEET_EXAMPLE;
  std::optional<Raw> scripted_raw_;
  std::array<uint8_t, 256> regs_{};
  uint8_t pointer_ = 0;
  bool have_pointer_ = false;
  uint8_t pending_register_ = 0;
};

}  // namespace sim
