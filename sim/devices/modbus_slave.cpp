/*
 * Bytes from the bus gather in incoming_ until the line falls silent; on_due then passes the whole
 * request through the pseudo-terminal to the thread running serve() and blocks until it is dealt
 * with. The answer comes back the same way, is altered if a failure asks for it, and waits in
 * outgoing_ until answer_ puts it on the bus. Two threads meet here: mutex_ guards the registers,
 * the stop flag and the handled_ count that wakes the waiting side.
 */
#include "devices/modbus_slave.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "station_config.h"
#include "vm/usart.h"

namespace sim {
namespace {

constexpr auto LIBMODBUS_ANSWER_WAIT = std::chrono::seconds(5);  // wall clock, for a loaded machine

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "modbus slave: %s\n", what);
  std::abort();
}

}  // namespace

ModbusSlave::ModbusSlave(Rs485Bus& bus, uint8_t address) : bus_(bus) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    give_up("no pseudo-terminal");
  }
  const char* slave_path = ptsname(master_);
  ctx_ = modbus_new_rtu(slave_path, _RTU_SLAVE_SPEED, 'N', 8, _RTU_SLAVE_STOP_BITS == 2 ? 2 : 1);
  if (ctx_ == nullptr || modbus_set_slave(ctx_, address) != 0 || modbus_connect(ctx_) != 0) {
    give_up("libmodbus cannot open its end of the pseudo-terminal");
  }
  mapping_ = modbus_mapping_new(0, 0, REGISTERS, 0);
  if (mapping_ == nullptr) {
    give_up("no register mapping");
  }
  // Without O_NONBLOCK the read loop in ask_libmodbus would hang once the answer is drained,
  // instead of getting -1.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  thread_ = std::thread([this] { serve(); });
  station_ = bus_.on_station_byte([this](uint8_t byte, vm::cycles_t at) {
    incoming_.push_back(byte);
    // A frame ends with 3.5 characters of silence.
    schedule(at + vm::usart2().char_time() * 7 / 2);
  });
}

ModbusSlave::~ModbusSlave() {
  // Order matters: no new request may arrive, stopping_ must be set before the close wakes the
  // thread, and the thread must be joined before the context and mapping it uses are freed.
  station_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  close(master_);  // libmodbus's read ends with an error
  thread_.join();
  modbus_close(ctx_);
  modbus_free(ctx_);
  modbus_mapping_free(mapping_);
}

void ModbusSlave::serve() {
  uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    // Waits without the lock, since ask_libmodbus and the register accessors need it meanwhile.
    const int rc = modbus_receive(ctx_, query);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      return;
    }
    if (rc > 0) {
      if (failure_ == ModbusFailure::Exception) {
        modbus_reply_exception(ctx_, query, exception_code_);
      } else if (failure_ != ModbusFailure::Silent) {
        modbus_reply(ctx_, query, rc, mapping_);
      }
    }
    // Counted even when nothing was received or no reply is sent, so that ask_libmodbus wakes at
    // once rather than sitting out its time limit.
    ++handled_;
    handled_cv_.notify_all();
  }
}

std::vector<uint8_t> ModbusSlave::ask_libmodbus(const std::vector<uint8_t>& request) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Read under the lock before the write: the thread needs the same lock to count, so its wake-up
  // cannot be missed.
  const uint64_t before = handled_;
  if (write(master_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    give_up("cannot write to libmodbus");
  }
  handled_cv_.wait_for(lock, LIBMODBUS_ANSWER_WAIT, [&] { return handled_ != before; });
  std::vector<uint8_t> answer;
  uint8_t buffer[256];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    answer.insert(answer.end(), buffer, buffer + n);
  }
  return answer;
}

void ModbusSlave::Answer::on_due(vm::cycles_t) {
  // Logged on sending, so answers() shows any corrupted CRC or stray byte as the station gets it.
  slave_.answers_.push_back(slave_.outgoing_);
  slave_.bus_.device_send(slave_.outgoing_.data(), slave_.outgoing_.size());
}

void ModbusSlave::on_due(vm::cycles_t at) {
  const std::vector<uint8_t> request = std::move(incoming_);
  incoming_.clear();
  requests_.push_back(request);
  outgoing_ = ask_libmodbus(request);
  // With no answer nothing is scheduled, though the request is already logged.
  if (outgoing_.empty()) {
    return;
  }
  vm::cycles_t delay = TURNAROUND;
  switch (failure_) {
    case ModbusFailure::CorruptCrc:
      outgoing_.back() ^= 0x01;
      break;
    case ModbusFailure::StrayByte:
      outgoing_.insert(outgoing_.begin(), 0x00);
      break;
    case ModbusFailure::Slow:
      delay = slow_answer;
      break;
    default:
      break;
  }
  answer_.schedule(at + delay);
}

void ModbusSlave::set_register(uint16_t reg, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // There is no range check, so reg must be below REGISTERS.
  mapping_->tab_registers[reg] = value;
}

uint16_t ModbusSlave::get_register(uint16_t reg) {
  std::lock_guard<std::mutex> lock(mutex_);
  return mapping_->tab_registers[reg];
}

void ModbusSlave::set_wind(double m_s, double from_degrees) {
  set_register(WIND_SPEED_REGISTER, static_cast<uint16_t>(std::lround(m_s)));
  // Wrapped before rounding: 370.2 degrees becomes 10.2 and is stored as 10.
  set_register(WIND_DIRECTION_REGISTER, static_cast<uint16_t>(std::lround(std::fmod(from_degrees, 360.0))));
}

}  // namespace sim
