// velmora-sim --vcd: the pins' changes as a Value Change Dump, with the
// one-wire exchange's timing visible in it, and the I2C bus drawn as SCL and
// SDA edges that an analyser's decoder reads back to the bytes on the bus.
#include "formats/vcd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devices/kiss_host.h"
#include "drivers/i2c.h"
#include "formats/tnc2.h"
#include "it_handlers.h"
#include "support/run_tool.h"
#include "support/i2c_traffic.h"
#include "support/sensor_bench.h"
#include "vm/i2c.h"

namespace {

struct Dump {
  std::map<std::string, char> code;  // pin name to identifier
  std::map<char, std::vector<std::pair<unsigned long long, int>>> changes;
  struct Step {
    unsigned long long t;
    char code;
    int level;
  };
  std::vector<Step> steps;  // every change in file order
};

Dump read_vcd(const std::string& path) {
  Dump d;
  std::ifstream in(path);
  std::string line;
  unsigned long long t = 0;
  bool defined = false, stamped = false;
  while (std::getline(in, line)) {
    if (line.rfind("$var wire 1 ", 0) == 0) {
      std::istringstream w(line.substr(12));
      char c;
      std::string name;
      w >> c >> name;
      d.code[name] = c;
    } else if (line == "$enddefinitions $end") {
      defined = true;
    } else if (defined && !line.empty() && line[0] == '#') {
      const unsigned long long next = std::stoull(line.substr(1));
      EXPECT_TRUE(!stamped || next > t) << "time stamps rise";
      t = next;
      stamped = true;
    } else if (defined && line.size() == 2) {
      d.changes[line[1]].push_back({t, line[0] - '0'});
      d.steps.push_back({t, line[1], line[0] - '0'});
    }
  }
  return d;
}

// A logic analyser's I2C decoder: SDA falling while SCL is high is a start,
// rising a stop; a bit is read as SCL rises. "S EC+ F7+ P" (+ acknowledged).
std::string decode_i2c(const Dump& d) {
  const char scl_code = d.code.at("PB6_i2c_scl"), sda_code = d.code.at("PB7_i2c_sda");
  int scl = 1, sda = 1, bits = 0;
  unsigned byte = 0;
  std::string out;
  for (const Dump::Step& s : d.steps) {
    if (s.code == sda_code) {
      if (scl == 1 && s.level != sda) {
        out += s.level == 0 ? "S " : "P ";
        bits = 0;
        byte = 0;
      }
      sda = s.level;
    } else if (s.code == scl_code) {
      if (s.level == 1 && scl == 0) {
        if (++bits <= 8) {
          byte = (byte << 1) | static_cast<unsigned>(sda);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "%02X%c ", byte, sda == 0 ? '+' : '-');
          out += buf;
          bits = 0;
          byte = 0;
        }
      }
      scl = s.level;
    }
  }
  if (!out.empty()) {
    out.pop_back();
  }
  return out;
}

// An analyser's UART decoder: a falling edge on the idle line starts a
// character, each data bit is read in its middle, least significant first.
std::vector<uint8_t> decode_uart(const std::vector<std::pair<unsigned long long, int>>& line, double bit_ns,
                                 int stop_bits) {
  const auto level_at = [&](double t) {
    int level = 1;
    for (const auto& c : line) {
      if (static_cast<double>(c.first) > t) {
        break;
      }
      level = c.second;
    }
    return level;
  };
  std::vector<uint8_t> bytes;
  double idle_from = 0;
  for (const auto& c : line) {
    const double start = static_cast<double>(c.first);
    if (c.second != 0 || start < idle_from) {
      continue;
    }
    unsigned byte = 0;
    for (int k = 0; k < 8; ++k) {
      byte |= static_cast<unsigned>(level_at(start + (1.5 + k) * bit_ns)) << k;
    }
    EXPECT_EQ(level_at(start + 9.5 * bit_ns), 1) << "stop bit at " << start;
    bytes.push_back(static_cast<uint8_t>(byte));
    idle_from = start + (9 + stop_bits - 0.5) * bit_ns;
  }
  return bytes;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The host port's lines and the sensor bus's, bit by bit: what a UART
// decoder reads on them is what the port sent and received; the audio pins
// are voltages; the save file groups the signals.
TEST(SimVcd, SerialLinesCarryTheirBytesAndAudioPinsTheirVoltage) {
  const std::string dir = ::testing::TempDir(), vcd = dir + "serial.vcd", kiss_out = dir + "serial_out.kiss";
  const std::string line = "QX4AB>APRS,WIDE1-1:>over the serial line";
  std::ofstream(dir + "serial_in.txt") << line << "\n";
  const ToolRun run = run_tool(host_tool("velmora-sim") + " --minutes 0.2 --no-pins --modbus-slave --wind 3 --kiss-in " +
                               dir + "serial_in.txt --kiss-out " + kiss_out + " --vcd " + vcd);
  ASSERT_EQ(run.status, 0) << run.output;
  Dump d = read_vcd(vcd);
  constexpr double BIT_NS = 1e9 / 9600;
  EXPECT_EQ(decode_uart(d.changes[d.code.at("PA9_host_tx")], BIT_NS, 1), file_bytes(kiss_out));
  std::vector<uint8_t> frame;
  std::string error;
  ASSERT_TRUE(sim::tnc2_parse(line, frame, error)) << error;
  EXPECT_EQ(decode_uart(d.changes[d.code.at("PA10_host_rx")], BIT_NS, 1), sim::kiss_wrap(frame));
  // Modbus RTU, 9600 8N2: the master asks slave 1 with function 3, the slave answers.
  const std::vector<uint8_t> asked = decode_uart(d.changes[d.code.at("PA2_bus_tx")], BIT_NS, 2);
  const std::vector<uint8_t> answered = decode_uart(d.changes[d.code.at("PA3_bus_rx")], BIT_NS, 2);
  ASSERT_GE(asked.size(), 8u);
  ASSERT_GE(answered.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(asked.begin(), asked.begin() + 2), (std::vector<uint8_t>{0x01, 0x03}));
  EXPECT_EQ(std::vector<uint8_t>(answered.begin(), answered.begin() + 2), (std::vector<uint8_t>{0x01, 0x03}));

  std::ifstream in(vcd);
  std::map<char, std::vector<double>> volts;
  std::map<std::string, char> real;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("$var real 64 ", 0) == 0) {
      real[l.substr(15, l.find(' ', 15) - 15)] = l[13];
    } else if (l.size() > 3 && l[0] == 'r') {
      volts[l.back()].push_back(std::stod(l.substr(1)));
    }
  }
  ASSERT_EQ(real.size(), 2u);
  const std::vector<double>& out = volts[real.at("PA4_audio_out")];
  const std::vector<double>& mic = volts[real.at("PC1_audio_in")];
  ASSERT_FALSE(mic.empty());
  EXPECT_DOUBLE_EQ(mic.front(), 1.65) << "an idle input rests at half the supply";
  ASSERT_GT(out.size(), 100u) << "the tones of the transmission";
  EXPECT_GT(*std::max_element(out.begin(), out.end()) - *std::min_element(out.begin(), out.end()), 0.5);

  std::ifstream save(dir + "serial.gtkw");
  const std::string gtkw{std::istreambuf_iterator<char>(save), std::istreambuf_iterator<char>()};
  for (const char* entry : {"[dumpfile] \"/", "-Host serial (USART1)\n", "board.PA9_host_tx\n", "board.PA10_host_rx\n",
                            "-RS-485 sensor bus (USART2)\n", "board.PA4_audio_out\n"}) {
    EXPECT_NE(gtkw.find(entry), std::string::npos) << entry << "\n" << gtkw;
  }
}

TEST(SimVcd, OneWireResetPulseSupplyPowerUpAndTheBme280Read) {
  const std::string vcd = ::testing::TempDir() + "station.vcd";
  const ToolRun run = run_tool(host_tool("velmora-sim") + " --minutes 0.06 --no-pins --vcd " + vcd);
  ASSERT_EQ(run.status, 0) << run.output;
  Dump d = read_vcd(vcd);
  ASSERT_TRUE(d.code.count("PC11_onewire_out") && d.code.count("PA6_supply_1") && d.code.count("PB8_supply_2"));
  // Supplies on at about 2.0 and 2.1 s.
  const auto& s1 = d.changes[d.code["PA6_supply_1"]];
  const auto& s2 = d.changes[d.code["PB8_supply_2"]];
  ASSERT_GE(s1.size(), 2u);
  ASSERT_GE(s2.size(), 2u);
  EXPECT_EQ(s1[1].second, 1);
  EXPECT_NEAR(static_cast<double>(s2[1].first - s1[1].first), 100e6, 10e6);
  // The first one-wire reset: 495 to 500 us low.
  const auto& ow = d.changes[d.code["PC11_onewire_out"]];
  size_t i = 1;
  while (i + 1 < ow.size() && ow[i].second != 0) {
    ++i;
  }
  ASSERT_LT(i + 1, ow.size());
  const double low_us = static_cast<double>(ow[i + 1].first - ow[i].first) / 1000.0;
  EXPECT_GE(low_us, 494.0);
  EXPECT_LE(low_us, 501.0);
  // The BME280 at 0x76: its calibration block from 0x88 (the data sheet's
  // example: dig_T1 27504, dig_T2 26435, dig_T3 -1000), then the eight
  // measurement bytes from 0xF7, the last not acknowledged by the master.
  const std::string bus = decode_i2c(d);
  EXPECT_NE(bus.find("S EC+ 88+ P S ED+ 70+ 6B+ 43+ 67+ 18+ FC+ "), std::string::npos) << bus;
  const size_t burst = bus.find("S EC+ F7+ P S ED+ ");
  ASSERT_NE(burst, std::string::npos) << bus;
  std::istringstream bytes(bus.substr(burst + 18));
  std::vector<std::string> read;
  std::string token;
  while (bytes >> token && token != "P") {
    read.push_back(token);
  }
  ASSERT_EQ(read.size(), 8u) << bus;
  for (size_t b = 0; b < read.size(); ++b) {
    EXPECT_EQ(read[b].back(), b + 1 < read.size() ? '+' : '-') << read[b];
  }
}

// A device that acknowledges its address unless told not to, and holds SDA
// low once told to.
class Device : public vm::I2cTarget {
 public:
  int refuse_address = 0;
  bool hold = false;
  std::vector<uint8_t> to_read{0x5A, 0xC3, 0x01};
  size_t read_at = 0;
  uint8_t i2c_address() const override { return 0x76; }
  bool i2c_start(bool) override { return refuse_address-- <= 0; }
  bool i2c_write(uint8_t) override { return true; }
  uint8_t i2c_read() override { return to_read[read_at++ % to_read.size()]; }
  bool i2c_holds_bus() const override { return hold; }
};

class SimVcdI2c : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_bench_bring_up();
    i2cConfigure();
    it_handlers_set_priorities();
    vm::i2c1().attach(&device);
    ASSERT_TRUE(sim::vcd_open(path));
    subscriptions = sim::vcd_boot();
    vm::i2c1().clear_trace();
  }
  void TearDown() override { vm::i2c1().detach(&device); }

  static void wait_done() {
    const vm::cycles_t start = vm::now();
    while (i2c_state != I2C_IDLE && i2c_state != I2C_ERROR && vm::now() - start < vm::ms(1000)) {
      vm::wait();
    }
  }
  Dump dump() {
    sim::vcd_flush();
    return read_vcd(path);
  }

  const std::string path = ::testing::TempDir() + "i2c.vcd";
  Device device;
  std::vector<vm::Subscription> subscriptions;
};

TEST_F(SimVcdI2c, AWriteAndAReadDecodeToTheBytesOnTheBusAtTheBitTime) {
  const uint8_t reg[] = {0xF7, 0};
  (void)i2c_send_data(0xEC, reg, 0);
  wait_done();
  ASSERT_EQ(i2c_receive_data(0xED, 3), 0);
  wait_done();
  ASSERT_EQ(i2c_state, I2C_IDLE);
  ASSERT_EQ(i2c_traffic(), "S EC+ F7+ P S ED+ 5A+ C3+ 01- P");
  const Dump d = dump();
  EXPECT_EQ(decode_i2c(d), i2c_traffic());
  // Within a byte the clock rises once every bit time.
  std::vector<unsigned long long> rises;
  for (const auto& c : d.changes.at(d.code.at("PB6_i2c_scl"))) {
    if (c.second == 1) {
      rises.push_back(c.first);
    }
  }
  ASSERT_GE(rises.size(), 10u);
  const double bit_ns = static_cast<double>(vm::i2c1().bit_time()) * 125.0 / 3.0;
  EXPECT_NEAR(static_cast<double>(rises[2] - rises[1]), bit_ns, 50.0);
  EXPECT_NEAR(bit_ns, 1e9 / I2C_BUS_CLOCK_HZ, 1e9 / I2C_BUS_CLOCK_HZ / 10);
}

TEST_F(SimVcdI2c, ARefusedAddressShowsSdaHighOnItsAcknowledgeClock) {
  device.refuse_address = 3;
  const uint8_t reg[] = {0xF7, 0};
  (void)i2c_send_data(0xEC, reg, 0);
  wait_done();
  ASSERT_EQ(i2c_traffic(), "S EC- P S EC- P S EC- P");
  EXPECT_EQ(decode_i2c(dump()), i2c_traffic());
}

TEST_F(SimVcdI2c, ABusHeldLowKeepsSdaLowUntilTheDeviceLetsGo) {
  device.hold = true;
  const uint8_t reg[] = {0xF7, 0};
  (void)i2c_send_data(0xEC, reg, 0);
  wait_done();
  ASSERT_EQ(i2c_state, I2C_ERROR);
  const vm::cycles_t held_until = vm::now();
  device.hold = false;
  vm::i2c1().update_bus_held();
  const Dump d = dump();
  // SDA pulled low under a high clock and let go: an analyser shows a start
  // and a stop with nothing between.
  EXPECT_EQ(decode_i2c(d), "S P");
  const auto& sda = d.changes.at(d.code.at("PB7_i2c_sda"));
  ASSERT_EQ(sda.size(), 3u) << "high at first, low from the first try, high when let go";
  EXPECT_EQ(sda[1].second, 0);
  EXPECT_EQ(sda[2].second, 1);
  EXPECT_NEAR(static_cast<double>(sda[2].first), static_cast<double>(held_until) * 125.0 / 3.0, 1.0);
  EXPECT_EQ(d.changes.at(d.code.at("PB6_i2c_scl")).size(), 1u) << "the clock never moves";
}

}  // namespace
