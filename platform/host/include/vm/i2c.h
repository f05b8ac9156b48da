// I2C1 of the virtual chip as a bus master (RM0041 section 22): start, the
// address phase, bytes in both directions with acknowledge, stop; the SR1
// and SR2 flags with their clearing sequences, the event and error interrupt
// lines. Bits take the time the clock control register gives them. Devices
// outside the chip join the bus behind I2cTarget (a sensor model in sim/).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vm/listeners.h"
#include "vm/model.h"

namespace vm {

// A device on the bus, as the bus sees it.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  virtual uint8_t i2c_address() const = 0;  // 7-bit
  // Its address with this direction after a start; false: no acknowledge.
  virtual bool i2c_start(bool read) = 0;
  // A byte from the master; false: not acknowledged.
  virtual bool i2c_write(uint8_t byte) = 0;
  // The next byte the master clocks in.
  virtual uint8_t i2c_read() = 0;
  virtual void i2c_stop() {}
  // True while the device holds SDA low: the bus is busy and no start can be made.
  virtual bool i2c_holds_bus() const { return false; }
};

class I2cModel : public Model, public Clocked {
 public:
  using Model::Model;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  void on_due(cycles_t at) override;

  void attach(I2cTarget* target);
  void detach(I2cTarget* target);
  // Every condition and byte on the bus, for tests: 'S' start, 'P' stop,
  // 'A'/'N' a byte acknowledged or not (with the byte).
  struct BusEvent {
    char what;
    uint8_t byte;
    cycles_t at;
  };
  const std::vector<BusEvent>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }
  // The same events as they happen, each at its virtual time: a start when
  // SDA falls, a byte when its acknowledge clock ends (its nine bits took the
  // nine bit times before), a stop when SDA rises.
  Subscription on_bus(Listeners<const BusEvent&>::Listener listener) { return bus_listeners_.add(std::move(listener)); }
  // A device starts or stops holding SDA low (true: held), at its virtual time.
  Subscription on_bus_held(Listeners<bool, cycles_t>::Listener listener) {
    return held_listeners_.add(std::move(listener));
  }
  // True while a device holds SDA low.
  bool bus_held() const;
  // A device calls this when it takes or lets go of SDA outside a bus step
  // (its supply going off); the bus looks again after each step of its own.
  void update_bus_held();
  // One SCL period with the current settings.
  cycles_t bit_time() const;

  // Line faults, for tests: asked as each byte's nine bits end (address,
  // data out or data in), the answer disturbs that byte. A refused
  // acknowledge (a data byte in is acknowledged by the chip: unaffected),
  // arbitration lost to another master (the chip drops to slave mode and
  // lets go of the bus, no stop), a misplaced start or stop seen (the flag;
  // the byte goes on), or a device holding SCL low for `hold` before the
  // byte ends.
  enum class LineFault : uint8_t { None, Nack, ArbitrationLost, BusError, ClockHeld };
  struct LineEvent {
    LineFault fault = LineFault::None;
    cycles_t hold = 0;
  };
  void set_line_faults(std::function<LineEvent()> faults) { line_faults_ = std::move(faults); }

 private:
  enum class Phase : uint8_t { Idle, Starting, Address, Transmit, Receive, Stopping };
  void reset_registers();
  void update_irqs();
  void schedule_in(cycles_t bits_x2);
  void end_byte(cycles_t at, bool refused);
  void lose_arbitration();
  void begin_receive();
  void do_stop();
  void clear_all();
  I2cTarget* addressed_target(uint8_t address) const;
  void record(char what, uint8_t byte);
  uint32_t& cr1() const;

  std::vector<I2cTarget*> targets_;
  I2cTarget* current_ = nullptr;
  Phase phase_ = Phase::Idle;
  uint32_t sr1_ = 0, sr2_ = 0;
  bool sr1_read_ = false;  // first half of the SR1-then-SR2/DR clearing sequences
  uint8_t dr_ = 0;
  bool dr_full_ = false;   // transmit: a byte waits in DR
  bool shifting_ = false;  // a byte is on the bus
  uint8_t shift_ = 0;
  bool reading_ = false;
  std::vector<BusEvent> trace_;
  Listeners<const BusEvent&> bus_listeners_;
  bool held_ = false;  // as last reported
  std::function<LineEvent()> line_faults_;
  bool clock_released_ = false;  // the byte on the bus has had its SCL hold
  Listeners<bool, cycles_t> held_listeners_;
};

I2cModel& i2c1();

}  // namespace vm
