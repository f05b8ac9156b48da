/*
 * Plays the sensor's side of the I2C bus over a 256-byte register image. A write transfer sets the
 * register pointer and may change control registers; a read transfer first refreshes calibration
 * and measurement in regs_, then hands out bytes from the pointer on. Measurements are made
 * backwards: raw_for_calibration searches for the codes that compensate turns into the wanted
 * weather. Faults and supply state are looked up when the bus asks, so they can change between
 * transfers.
 */
#include "devices/bme280.h"

#include <cmath>

#include "vm/i2c.h"

namespace sim {
namespace {

constexpr uint8_t REG_CALIB00 = 0x88;
constexpr uint8_t REG_CHIP_ID = 0xD0;
constexpr uint8_t REG_RESET = 0xE0;
constexpr uint8_t REG_CALIB26 = 0xE1;
constexpr uint8_t REG_CTRL_HUM = 0xF2;
constexpr uint8_t REG_CTRL_MEAS = 0xF4;
constexpr uint8_t REG_DATA = 0xF7;
constexpr uint8_t RESET_WORD = 0xB6;
constexpr uint8_t MODE_MASK = 0x03;
constexpr uint8_t MODE_NORMAL = 0x03;

void put16(std::array<uint8_t, 256>& r, uint8_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v & 0xFF);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The largest code in [lo, hi] whose value f(code) stays at or below
// `target`, for f rising with the code (binary search).
template <class F>
uint32_t invert_rising(F f, double target, uint32_t lo, uint32_t hi) {
  while (lo < hi) {
    // Rounding up is what ends the search: with lo 4 and hi 5, a mid of 4 would set lo to 4 again
    // for ever. A target below f(lo) yields lo, one above f(hi) yields hi.
    const uint32_t mid = lo + (hi - lo + 1) / 2;
    if (f(mid) <= target) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

}  // namespace

Bme280::Bme280(const Weather& weather, char supply_port, int supply_pin)
    : SensorModel("bme280", supply_port, supply_pin, {"nack", "bus-low", "zero-divisor"}, {"bus-low"}),
      weather_(weather) {
  // The registers are filled before attaching, so the bus does not meet an empty image.
  power_on_reset();
  vm::i2c1().attach(this);
}

Bme280::~Bme280() { vm::i2c1().detach(this); }

Bme280::Calibration Bme280::in_force() const {
  Calibration c = calibration_;
  // The fault alters only a copy, so calibration_ is intact once the fault clears.
  if (fault().name == "zero-divisor") {
    c.P1 = 0;
  }
  return c;
}

void Bme280::load_calibration() {
  const Calibration c = in_force();
  put16(regs_, REG_CALIB00 + 0, c.T1);
  const int16_t signed_words[] = {c.T2, c.T3};
  put16(regs_, REG_CALIB00 + 2, static_cast<uint16_t>(signed_words[0]));
  put16(regs_, REG_CALIB00 + 4, static_cast<uint16_t>(signed_words[1]));
  put16(regs_, REG_CALIB00 + 6, c.P1);
  const int16_t p[] = {c.P2, c.P3, c.P4, c.P5, c.P6, c.P7, c.P8, c.P9};
  for (int i = 0; i < 8; ++i) {
    put16(regs_, static_cast<uint8_t>(REG_CALIB00 + 8 + 2 * i), static_cast<uint16_t>(p[i]));
  }
  regs_[REG_CALIB00 + 25] = c.H1;
  put16(regs_, REG_CALIB26 + 0, static_cast<uint16_t>(c.H2));
  regs_[REG_CALIB26 + 2] = c.H3;
  regs_[REG_CALIB26 + 3] = static_cast<uint8_t>((c.H4 >> 4) & 0xFF);
  // H4 and H5 are 12-bit values sharing this byte, H4's low nibble below H5's. With H4 = 0x139 and
  // H5 = 0x032 the three bytes are 0x13, 0x29, 0x03.
  regs_[REG_CALIB26 + 4] = static_cast<uint8_t>((c.H4 & 0x0F) | ((c.H5 & 0x0F) << 4));
  regs_[REG_CALIB26 + 5] = static_cast<uint8_t>((c.H5 >> 4) & 0xFF);
  regs_[REG_CALIB26 + 6] = static_cast<uint8_t>(c.H6);
}

void Bme280::power_on_reset() {
  // Clearing the control registers also puts the part to sleep, so measure leaves the reset values
  // below alone until normal mode is written.
  regs_.fill(0);
  regs_[REG_CHIP_ID] = CHIP_ID;
  load_calibration();
  // Data registers at their reset values: 0x80000 for T and P, 0x8000 for H.
  regs_[REG_DATA + 0] = 0x80;
  regs_[REG_DATA + 3] = 0x80;
  regs_[REG_DATA + 6] = 0x80;
  have_pointer_ = false;
}

void Bme280::on_power(bool on) {
  if (on) {
    power_on_reset();
  }
  vm::i2c1().update_bus_held();  // a hang ends with the supply
}

WeatherValues Bme280::compensate(const Calibration& c, const Raw& raw) {
  // BST-BME280-DS002 section 8.1, double precision.
  const double adc_T = raw.temperature, adc_P = raw.pressure, adc_H = raw.humidity;
  double v1 = (adc_T / 16384.0 - c.T1 / 1024.0) * c.T2;
  double v2 = (adc_T / 131072.0 - c.T1 / 8192.0) * (adc_T / 131072.0 - c.T1 / 8192.0) * c.T3;
  // Pressure and humidity both build on t_fine, so a change in the temperature code shifts all
  // three results. A t_fine of 128000 is 25 degrees.
  const double t_fine = v1 + v2;
  WeatherValues out;
  out.temperature_c = t_fine / 5120.0;

  v1 = t_fine / 2.0 - 64000.0;
  v2 = v1 * v1 * c.P6 / 32768.0;
  v2 = v2 + v1 * c.P5 * 2.0;
  v2 = v2 / 4.0 + c.P4 * 65536.0;
  v1 = (c.P3 * v1 * v1 / 524288.0 + c.P2 * v1) / 524288.0;
  v1 = (1.0 + v1 / 32768.0) * c.P1;
  // A P1 of 0 makes v1 zero; pressure is then reported as 0 instead of dividing by it.
  if (v1 == 0.0) {
    out.pressure_hpa = 0.0;
  } else {
    double p = 1048576.0 - adc_P;
    p = (p - v2 / 4096.0) * 6250.0 / v1;
    v1 = c.P9 * p * p / 2147483648.0;
    v2 = p * c.P8 / 32768.0;
    out.pressure_hpa = (p + (v1 + v2 + c.P7) / 16.0) / 100.0;
  }

  double h = t_fine - 76800.0;
  h = (adc_H - (c.H4 * 64.0 + c.H5 / 16384.0 * h)) *
      (c.H2 / 65536.0 * (1.0 + c.H6 / 67108864.0 * h * (1.0 + c.H3 / 67108864.0 * h)));
  h = h * (1.0 - c.H1 * h / 524288.0);
  out.humidity_pct = h > 100.0 ? 100.0 : h < 0.0 ? 0.0 : h;
  return out;
}

Bme280::Raw Bme280::raw_for_calibration(const Calibration& c, const WeatherValues& v) {
  constexpr uint32_t MAX20 = (1u << 20) - 1;
  Raw raw{0x80000, 0x80000, 0x8000};
  // Temperature has to be solved first, because the two searches below compensate with its code.
  raw.temperature = invert_rising(
      [&](uint32_t code) { return compensate(c, Raw{code, raw.pressure, raw.humidity}).temperature_c; },
      v.temperature_c, 0, MAX20);
  // Pressure falls as its code rises: search the code counted from the top.
  raw.pressure = invert_rising(
      [&](uint32_t code) { return compensate(c, Raw{raw.temperature, MAX20 - code, raw.humidity}).pressure_hpa; },
      v.pressure_hpa, 0, MAX20);
  // Turns the count from the top back into a code. With P1 = 0 every code gives 0 hPa, so for a
  // target of 0 or more the search ends at MAX20 and the code becomes 0.
  raw.pressure = MAX20 - raw.pressure;
  raw.humidity = static_cast<uint16_t>(invert_rising(
      [&](uint32_t code) {
        return compensate(c, Raw{raw.temperature, raw.pressure, static_cast<uint16_t>(code)}).humidity_pct;
      },
      v.humidity_pct, 0, 0xFFFF));
  return raw;
}

void Bme280::measure() {
  if ((regs_[REG_CTRL_MEAS] & MODE_MASK) != MODE_NORMAL) {
    return;  // sleep: the data registers keep what they hold
  }
  // Scripted codes replace the weather entirely and bypass the inversion.
  const Raw r = scripted_raw_ ? *scripted_raw_ : raw_for(weather_.now());
  // A 20-bit code goes out high byte first, its last nibble in the top half of the third byte:
  // 0x65A4C becomes 0x65, 0xA4, 0xC0.
  regs_[REG_DATA + 0] = static_cast<uint8_t>(r.pressure >> 12);
  regs_[REG_DATA + 1] = static_cast<uint8_t>(r.pressure >> 4);
  regs_[REG_DATA + 2] = static_cast<uint8_t>((r.pressure & 0x0F) << 4);
  regs_[REG_DATA + 3] = static_cast<uint8_t>(r.temperature >> 12);
  regs_[REG_DATA + 4] = static_cast<uint8_t>(r.temperature >> 4);
  regs_[REG_DATA + 5] = static_cast<uint8_t>((r.temperature & 0x0F) << 4);
  regs_[REG_DATA + 6] = static_cast<uint8_t>(r.humidity >> 8);
  regs_[REG_DATA + 7] = static_cast<uint8_t>(r.humidity & 0xFF);
}

bool Bme280::i2c_holds_bus() const { return powered() && fault().name == "bus-low"; }

bool Bme280::i2c_start(bool read) {
  if (!powered() || fault().name == "nack" || fault().name == "bus-low") {
    return false;
  }
  if (read) {
    load_calibration();  // a failure of the block shows from the next read on
    // Measuring once at the start keeps all bytes of a burst read from the same measurement.
    measure();
  } else {
    // The first byte of every write transfer is a register address, even if the last transfer
    // stopped between an address and its value.
    have_pointer_ = false;
  }
  return true;
}

bool Bme280::i2c_write(uint8_t byte) {
  if (!have_pointer_) {
    // pointer_ is where a following read starts; pending_register_ is where the next written byte
    // goes.
    pointer_ = byte;
    pending_register_ = byte;
    have_pointer_ = true;
    return true;
  }
  // Register/value pairs: the byte after an address is its value.
  switch (pending_register_) {
    case REG_RESET:
      // Any other value is acknowledged but has no effect.
      if (byte == RESET_WORD) {
        power_on_reset();
      }
      break;
    case REG_CTRL_HUM:
    case REG_CTRL_MEAS:
    case 0xF5:
      regs_[pending_register_] = byte;
      break;
    default:
      break;  // read-only
  }
  // The next byte is an address again, so one transfer can carry several pairs.
  have_pointer_ = false;
  return true;
}

// The 8-bit pointer wraps from 0xFF to 0, so it cannot leave the 256-byte image.
uint8_t Bme280::i2c_read() { return regs_[pointer_++]; }

// Nothing to close: the next start sets up its own state, and the pointer must survive for a read
// that follows.
void Bme280::i2c_stop() {}

}  // namespace sim
