// A real Modbus RTU slave on the virtual RS-485 bus: libmodbus serves its
// holding registers on one end of a pseudo-terminal, in a thread of its own;
// this model carries each request the station puts on the bus to it (at the
// frame's end, 3.5 characters of silence) and puts the answer libmodbus wrote
// back on the bus. Virtual time stands still while libmodbus works, so runs
// stay exact. The answer can be made to fail.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/rs485_bus.h"
#include "vm/vm.h"

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

namespace sim {

enum class ModbusFailure : uint8_t {
  None,
  Silent,       // answers nothing
  Exception,    // answers with an exception (libmodbus's own exception frame)
  CorruptCrc,   // the answer's last CRC byte flipped
  StrayByte,    // a 0x00 on the line ahead of the answer
  Slow,         // answers after slow_answer
};

class ModbusSlave : public vm::Clocked {
 public:
  static constexpr uint16_t REGISTERS = 8;
  // The reference register layout: register 3 holds the wind speed in whole
  // m/s, register 4 the bearing it blows from.
  static constexpr uint16_t WIND_SPEED_REGISTER = 3;
  static constexpr uint16_t WIND_DIRECTION_REGISTER = 4;
  static constexpr vm::cycles_t TURNAROUND = vm::ms(2);  // request end to the answer's first byte

  // On `bus` as slave `address` while it exists. Stops the run if no
  // pseudo-terminal or libmodbus context can be had.
  explicit ModbusSlave(Rs485Bus& bus, uint8_t address = 1);
  ~ModbusSlave() override;
  ModbusSlave(const ModbusSlave&) = delete;
  ModbusSlave& operator=(const ModbusSlave&) = delete;

  void set_register(uint16_t reg, uint16_t value);
  uint16_t get_register(uint16_t reg);
  void set_wind(double m_s, double from_degrees);
  void fail(ModbusFailure failure, uint8_t exception_code = 0x04) {
    failure_ = failure;
    exception_code_ = exception_code;
  }
  vm::cycles_t slow_answer = vm::ms(600);

  // Requests libmodbus received whole, and the frames put on the bus.
  const std::vector<std::vector<uint8_t>>& requests() const { return requests_; }
  const std::vector<std::vector<uint8_t>>& answers() const { return answers_; }

  void on_due(vm::cycles_t at) override;

 private:
  // Puts a prepared answer on the bus when it is due.
  class Answer : public vm::Clocked {
   public:
    explicit Answer(ModbusSlave& slave) : slave_(slave) {}
    void on_due(vm::cycles_t at) override;

   private:
    ModbusSlave& slave_;
  };
  void serve();
  std::vector<uint8_t> ask_libmodbus(const std::vector<uint8_t>& request);
  Rs485Bus& bus_;
  int master_ = -1;
  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable handled_cv_;
  uint64_t handled_ = 0;  // requests libmodbus has finished with
  bool stopping_ = false;
  ModbusFailure failure_ = ModbusFailure::None;
  uint8_t exception_code_ = 0x04;
  std::vector<uint8_t> incoming_;
  std::vector<uint8_t> outgoing_;
  Answer answer_{*this};
  std::vector<std::vector<uint8_t>> requests_;
  std::vector<std::vector<uint8_t>> answers_;
  vm::Subscription station_;
};

}  // namespace sim
