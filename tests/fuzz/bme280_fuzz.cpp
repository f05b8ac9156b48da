// The BME280 driver and the I2C1 master against a BME280 model whose
// calibration block and measurements the fuzz input writes, on a bus the
// input disturbs: each byte on the bus may be refused, lose arbitration,
// see a bus error or have its clock held. The start-up's reset, set-up and
// calibration read, then one collection, run per input, as on the station.
//
// The script:
//   32 bytes  the calibration registers 0x88..0x9F, 0xA1 and
//             0xE1..0xE7, as the part holds them
//   8 bytes   the measurement block 0xF7..0xFE
//   then pairs (n, f): after n undisturbed bytes on the bus, the next one
//             gets fault f & 7 (1 refused, 2 arbitration lost, 3 bus error,
//             4 clock held for 10 us << (f >> 3) % 16), others none
//
// Checked: every transfer ends and the whole sequence within its bound; a
// collection at full quality stores values in the sensor's range
// (-40..85 degC, 300..1100 hPa, 0..100 %); no undefined arithmetic (UBSan)
// in the compensation for any calibration.
#include <vector>

#include "devices/bme280.h"
#include "board_pins.h"
#include "drivers/bme280.h"
#include "drivers/i2c.h"
#include "fuzz/fuzz_script.h"
#include "main.h"
#include "rte_wx.h"
#include "vm/gpio.h"
#include "vm/i2c.h"
#include "devices/weather.h"
#include "wx_handler.h"

namespace {

constexpr size_t LONGEST_INPUT = 256;
// Eight transfers of at most the driver's 100 ms time-out and a tick each,
// the 50 ms restart after the reset, and margin.
constexpr vm::cycles_t SEQUENCE_BOUND = vm::ms(8 * 120 + 50 + 100);

sim::Bme280::Calibration calibration_from(FuzzScript& in) {
  sim::Bme280::Calibration c{};
  c.T1 = in.u16();
  c.T2 = static_cast<int16_t>(in.u16());
  c.T3 = static_cast<int16_t>(in.u16());
  c.P1 = in.u16();
  int16_t* const p[] = {&c.P2, &c.P3, &c.P4, &c.P5, &c.P6, &c.P7, &c.P8, &c.P9};
  for (int16_t* v : p) {
    *v = static_cast<int16_t>(in.u16());
  }
  c.H1 = in.byte();
  c.H2 = static_cast<int16_t>(in.u16());
  c.H3 = in.byte();
  // 0xE4..0xE6 hold the two 12-bit coefficients, each sign-extended.
  const uint8_t e4 = in.byte(), e5 = in.byte(), e6 = in.byte();
  c.H4 = static_cast<int16_t>(static_cast<int8_t>(e4) * 16 | (e5 & 0x0F));
  c.H5 = static_cast<int16_t>(static_cast<int8_t>(e6) * 16 | (e5 >> 4));
  c.H6 = static_cast<int8_t>(in.byte());
  return c;
}

sim::Bme280::Raw raw_from(FuzzScript& in) {
  uint8_t b[BME280_LN_RAW_DATA];
  for (uint8_t& v : b) {
    v = in.byte();
  }
  return {(uint32_t{b[3]} << 12) | (uint32_t{b[4]} << 4) | (b[5] >> 4),
          (uint32_t{b[0]} << 12) | (uint32_t{b[1]} << 4) | (b[2] >> 4), static_cast<uint16_t>(b[6] << 8 | b[7])};
}

// The faults of the script, one per chosen byte on the bus.
class LineFaults {
 public:
  void start(FuzzScript* script) {
    script_ = script;
    next();
  }
  vm::I2cModel::LineEvent on_byte() {
    if (!armed_ || countdown_-- > 0) {
      return {};
    }
    const vm::I2cModel::LineEvent e = event_;
    next();
    return e;
  }

 private:
  void next() {
    armed_ = !script_->empty();
    countdown_ = script_->byte();
    const uint8_t f = script_->byte();
    using F = vm::I2cModel::LineFault;
    static constexpr F KINDS[8] = {F::None, F::Nack, F::ArbitrationLost, F::BusError, F::ClockHeld,
                                   F::None, F::None,  F::None};
    event_ = {KINDS[f & 7], vm::us(10) << ((f >> 3) % 16)};
  }
  FuzzScript* script_ = nullptr;
  bool armed_ = false;
  int countdown_ = 0;
  vm::I2cModel::LineEvent event_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LONGEST_INPUT) {
    return -1;
  }
  fuzz_board_bring_up();
  static sim::Weather weather;
  static sim::Bme280 part{weather, board_pins[BOARD_SENSOR_SUPPLY_1].port, board_pins[BOARD_SENSOR_SUPPLY_1].pin};
  static LineFaults faults;
  FuzzScript script(data, size);
  part.set_calibration(calibration_from(script));
  part.set_raw(raw_from(script));
  faults.start(&script);
  vm::i2c1().set_line_faults([] { return faults.on_byte(); });

  const board_pin_t& supply = board_pin(BOARD_SENSOR_SUPPLY_1);
  board_pin_configure(supply);
  board_pin_write(supply, false);  // the part starts from its power-on reset
  board_pin_write(supply, true);
  bme280_sensor_avaliable = 0;  // a reset's RAM: only a good reset makes it 1
  rte_wx_bme280_qf = BME280_QF_UKNOWN;
  i2cConfigure();
  fuzz_deadline(vm::now() + SEQUENCE_BOUND);
  main_bme280_start();
  wx_collect_bme280();
  vm::set_stop(vm::NEVER, nullptr);
  vm::i2c1().set_line_faults(nullptr);


  fuzz_require(i2c_state == I2C_IDLE || i2c_state == I2C_ERROR, "a transfer is still running");
  if (rte_wx_bme280_qf == BME280_QF_FULL) {
    fuzz_require(rte_wx_temperature_ms >= -40.0f && rte_wx_temperature_ms <= 85.0f,
                 "a temperature outside the sensor's range at full quality");
    fuzz_require(rte_wx_pressure >= 300.0f && rte_wx_pressure <= 1100.0f,
                 "a pressure outside the sensor's range at full quality");
    fuzz_require(rte_wx_humidity >= 0 && rte_wx_humidity <= 100, "a humidity outside 0..100 % at full quality");
  }
  return 0;
}
