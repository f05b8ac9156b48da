// I2C master driver against the virtual I2C1: the traffic on the bus for
// writes and reads, error weighting and retries, the time-out, and the
// bounded wait for the stop condition.
#include "drivers/i2c.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cases.h"
#include "support/i2c_traffic.h"
#include "support/sensor_bench.h"
#include "it_handlers.h"
#include "main.h"
#include "vm/board.h"
#include "vm/i2c.h"

namespace {

using ::PrintTo;

// A target that acknowledges what its table says and logs what it sees.
class ScriptedTarget : public vm::I2cTarget {
 public:
  uint8_t address = 0x76;
  int refuse_address = 0;   // the next n address phases are not acknowledged
  int refuse_byte_at = -1;  // this written byte is refused (once)
  int hang_after = -1;      // holds SDA low once this many bytes are written
  bool hang_on_refusal = false;  // holds SDA low once it has refused its address
  bool hold_sda = false;
  std::vector<uint8_t> to_read;
  std::vector<uint8_t> written;
  size_t read_at = 0;
  uint8_t i2c_address() const override { return address; }
  bool i2c_start(bool) override {
    if (refuse_address > 0) {
      --refuse_address;
      hold_sda = hold_sda || hang_on_refusal;
      return false;
    }
    return true;
  }
  bool i2c_write(uint8_t byte) override {
    if (static_cast<int>(written.size()) == refuse_byte_at) {
      refuse_byte_at = -1;
      return false;
    }
    written.push_back(byte);
    hold_sda = hold_sda || static_cast<int>(written.size()) == hang_after;
    return true;
  }
  uint8_t i2c_read() override { return read_at < to_read.size() ? to_read[read_at++] : 0xFF; }
  bool i2c_holds_bus() const override { return hold_sda; }
};

class I2cDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_bench_bring_up();
    i2cConfigure();
    it_handlers_set_priorities();
    vm::i2c1().attach(&target);
    vm::i2c1().clear_trace();
  }
  void TearDown() override { vm::i2c1().detach(&target); }

  // Waits as the BME280 driver does; the virtual time it took.
  static vm::cycles_t wait_done() {
    const vm::cycles_t start = vm::now();
    while (i2c_state != I2C_IDLE && i2c_state != I2C_ERROR && vm::now() - start < vm::ms(1000)) {
      vm::wait();
    }
    return vm::now() - start;
  }
  ScriptedTarget target;
};

TEST_F(I2cDriver, WritesBetweenStartAndStop) {
  const uint8_t msg[] = {0xF2, 0x04, 0xF4, 0};
  EXPECT_EQ(i2c_send_data(0xEC, msg, 0), 0);
  wait_done();
  EXPECT_EQ(i2c_state, I2C_IDLE);
  EXPECT_EQ(i2c_traffic(), "S EC+ F2+ 04+ F4+ P");
  EXPECT_EQ(target.written, (std::vector<uint8_t>{0xF2, 0x04, 0xF4}));
}

struct WriteCase {
  const char* name;
  std::vector<uint8_t> data;  // zero-terminated by the test
  int null;
  const char* traffic;
};

class I2cWrites : public I2cDriver, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(I2cWrites, StopAtTheFirstZeroByte) {
  std::vector<uint8_t> d = GetParam().data;
  d.push_back(0);
  (void)i2c_send_data(0xEC, d.data(), GetParam().null);
  wait_done();
  EXPECT_EQ(i2c_state, I2C_IDLE);
  EXPECT_EQ(i2c_traffic(), GetParam().traffic);
}

INSTANTIATE_TEST_SUITE_P(Cases, I2cWrites,
                         ::testing::Values(WriteCase{"ZeroEndsTheCopy", {0xE0, 0x00, 0xB6}, 0, "S EC+ E0+ P"},
                                           WriteCase{"NullSendsOneZero", {0xE0}, 1, "S EC+ 00+ P"},
                                           WriteCase{"EmptySendsTheAddress", {}, 0, "S EC+ P"}),
                         case_name);

struct ReadCase {
  const char* name;
  int n;
};

class I2cReads : public I2cDriver, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(I2cReads, AcknowledgeAllButTheLastByte) {
  const int n = GetParam().n;
  for (int i = 0; i < n; ++i) {
    target.to_read.push_back(static_cast<uint8_t>(0x10 + i));
  }
  i2c_rx_data[n] = 0x55;
  EXPECT_EQ(i2c_receive_data(0xED, n), 0);
  wait_done();
  ASSERT_EQ(i2c_state, I2C_IDLE);
  std::string expected = "S ED+";
  char buf[8];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, " %02X%c", 0x10 + i, i == n - 1 ? '-' : '+');
    expected += buf;
    EXPECT_EQ(i2c_rx_data[i], 0x10 + i);
  }
  EXPECT_EQ(i2c_traffic(), expected + " P");
  EXPECT_EQ(i2c_rx_data[n], 0) << "a zero after the bytes";
}

INSTANTIATE_TEST_SUITE_P(Cases, I2cReads,
                         ::testing::Values(ReadCase{"One", 1}, ReadCase{"Two", 2}, ReadCase{"Calibration", 26},
                                           ReadCase{"Largest", 31}),
                         case_name);

TEST_F(I2cDriver, AReadTheBufferCannotHoldStartsNothing) {
  EXPECT_EQ(i2c_receive_data(0xED, 32), -1);
  EXPECT_EQ(i2c_receive_data(0xED, 0), -1);
  EXPECT_EQ(i2c_state, I2C_IDLE);
  vm::run_for(vm::ms(5));
  EXPECT_EQ(i2c_traffic(), "");
}

TEST_F(I2cDriver, EachRefusedAddressCostsTwoAndTheThirdEndsTheTransfer) {
  target.refuse_address = 2;
  const uint8_t msg[] = {0xF7, 0};
  (void)i2c_send_data(0xEC, msg, 0);
  wait_done();
  EXPECT_EQ(i2c_state, I2C_IDLE) << "two refusals are retried";
  EXPECT_EQ(i2c_error_counter, 4);
  EXPECT_EQ(i2c_traffic(), "S EC- P S EC- P S EC+ F7+ P");

  vm::i2c1().clear_trace();
  target.address = 0x77;  // nobody answers
  (void)i2c_send_data(0xEC, msg, 0);
  const vm::cycles_t took = wait_done();
  EXPECT_EQ(i2c_state, I2C_ERROR);
  EXPECT_EQ(i2c_traffic(), "S EC- P S EC- P S EC- P");
  EXPECT_LT(took, vm::ms(5)) << "ended by the error count, not the time-out";
}

TEST_F(I2cDriver, ABusHeldLowEndsInErrorAfterTheTimeOut) {
  target.hold_sda = true;
  const uint8_t msg[] = {0xF7, 0};
  (void)i2c_send_data(0xEC, msg, 0);
  const vm::cycles_t took = wait_done();
  EXPECT_EQ(i2c_state, I2C_ERROR);
  EXPECT_GT(took, vm::ms(100));
  EXPECT_LE(took, vm::ms(120));
  // The peripheral was reset and switched off; a later transfer works.
  target.hold_sda = false;
  (void)i2c_send_data(0xEC, msg, 0);
  wait_done();
  EXPECT_EQ(i2c_state, I2C_IDLE);
}

// The stop after the last byte never comes while the target holds SDA: the
// event handler's wait for it is bounded and the transfer fails at once,
// without waiting for the 100 ms time-out.
TEST_F(I2cDriver, AStopThatNeverComesEndsTheTransferInTheHandler) {
  target.hang_after = 2;
  const uint8_t msg[] = {0xF2, 0x04, 0};
  (void)i2c_send_data(0xEC, msg, 0);
  const vm::cycles_t took = wait_done();
  EXPECT_EQ(i2c_state, I2C_ERROR);
  EXPECT_LT(took, vm::ms(20));
  EXPECT_EQ(target.written, (std::vector<uint8_t>{0xF2, 0x04}));
  EXPECT_EQ(I2C1->CR1 & I2C_CR1_PE, 0u) << "reset and off";
}

// A refused address whose stop cannot come (the part holds SDA) puts the
// error handler into its wait for the stop just as the tick's time-out falls
// due. The handler and the tick share a priority: the time-out never resets
// the peripheral under the handler, which then went on with the transfer
// (counted the refusal again, asked the reset peripheral for a start). Each
// offset of the refusal against the time-out, in steps over two ticks: the
// transfer ends in an error, once, and the next one goes out as it should.
TEST_F(I2cDriver, TheTimeOutNeverCutsTheErrorHandlerInTwo) {
  const uint8_t msg[] = {0xF7, 0};
  for (vm::cycles_t hold = vm::ms(95); hold < vm::ms(115); hold += vm::us(250)) {
    int bytes = 0;
    vm::i2c1().set_line_faults([&bytes, hold] {
      return ++bytes == 1 ? vm::I2cModel::LineEvent{vm::I2cModel::LineFault::ClockHeld, hold}
                          : vm::I2cModel::LineEvent{};
    });
    target.refuse_address = 1;
    target.hang_on_refusal = true;
    vm::run_for(vm::us(hold % vm::ms(10) / (vm::CORE_HZ / 1000000) + 1));  // another phase of the tick
    (void)i2c_send_data(0xEC, msg, 0);
    wait_done();
    vm::i2c1().set_line_faults(nullptr);
    ASSERT_EQ(i2c_state, I2C_ERROR) << vm::to_seconds(hold);
    // The refusal counted once (none when the time-out came first): the
    // handler ended the transfer itself, and did not go on counting and
    // asking for a start after the time-out had reset the peripheral.
    ASSERT_LE(i2c_error_counter, 1) << "the error handler cut in two, hold " << vm::to_seconds(hold);
    target.refuse_address = 0;  // a hold past the time-out ended the transfer before the refusal
    target.hang_on_refusal = false;
    target.hold_sda = false;
    vm::run_for(vm::ms(5));
    vm::i2c1().clear_trace();
    (void)i2c_send_data(0xEC, msg, 0);
    wait_done();
    ASSERT_EQ(i2c_state, I2C_IDLE) << vm::to_seconds(hold);
    ASSERT_EQ(i2c_traffic(), "S EC+ F7+ P") << vm::to_seconds(hold);
  }
}

// Faults on the bus during the second byte of a write: the transfer ends,
// in an error or through, within the driver's bounds, and the next one
// works. A refused data byte is not sent again (after a refusal the chip
// waits for a stop or a start), so the time-out ends the transfer; after a
// bus error the chip carries the byte on and the transfer completes.
struct LineFaultCase {
  const char* name;
  vm::I2cModel::LineEvent fault;
  i2c_state_t state;
  vm::cycles_t within;
};
class I2cLineFaults : public I2cDriver, public ::testing::WithParamInterface<LineFaultCase> {};
TEST_P(I2cLineFaults, EndTheTransferAndLeaveTheBusUsable) {
  int bytes = 0;
  vm::i2c1().set_line_faults([&bytes] { return ++bytes == 2 ? GetParam().fault : vm::I2cModel::LineEvent{}; });
  const uint8_t msg[] = {0xF2, 0x04, 0xF4, 0};
  (void)i2c_send_data(0xEC, msg, 0);
  const vm::cycles_t took = wait_done();
  vm::i2c1().set_line_faults(nullptr);
  EXPECT_EQ(i2c_state, GetParam().state);
  EXPECT_LE(took, GetParam().within);
  (void)i2c_send_data(0xEC, msg, 0);
  wait_done();
  EXPECT_EQ(i2c_state, I2C_IDLE);
}
using LineFault = vm::I2cModel::LineFault;
INSTANTIATE_TEST_SUITE_P(
    Cases, I2cLineFaults,
    ::testing::Values(LineFaultCase{"RefusedByte", {LineFault::Nack, 0}, I2C_ERROR, vm::ms(120)},
                      LineFaultCase{"ArbitrationLost", {LineFault::ArbitrationLost, 0}, I2C_ERROR, vm::ms(5)},
                      LineFaultCase{"BusError", {LineFault::BusError, 0}, I2C_IDLE, vm::ms(5)},
                      LineFaultCase{"ClockStretched", {LineFault::ClockHeld, vm::ms(5)}, I2C_IDLE, vm::ms(10)},
                      LineFaultCase{"ClockHeldPastTheTimeOut", {LineFault::ClockHeld, vm::ms(500)}, I2C_ERROR,
                                    vm::ms(120)}),
    case_name);

}  // namespace
