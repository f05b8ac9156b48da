// I2C1 model, master mode (RM0041 section 22.3.3).
#include "vm/i2c.h"

#include <algorithm>

#include "stm32f100_regs.h"
#include "vm/board.h"

namespace vm {
namespace {

// write() drops the bits outside these masks, so they read back as 0.
constexpr uint32_t CR1_WRITABLE = 0xBFFB;      // bit 2 reserved
constexpr uint32_t CR2_WRITABLE = 0x1F3F;
constexpr uint32_t OAR1_WRITABLE = 0xC3FF;
constexpr uint32_t CCR_WRITABLE = 0xCFFF;
constexpr uint32_t TRISE_RESET = 0x0002;
constexpr uint32_t BITS_PER_BYTE = 9;  // eight data bits and the acknowledge

const Registered<I2cModel> i2c1_model({"I2C1", I2C1_BASE, 0x400, apb1_clock(RCC_APB1ENR_I2C1EN),
                                       {I2C1_EV_IRQn, I2C1_ER_IRQn}});

}  // namespace

// The model is looked up on the first call only; later calls reuse the reference.
I2cModel& i2c1() {
  static I2cModel& model = board().get<I2cModel>("I2C1");
  return model;
}

uint32_t& I2cModel::cr1() const { return regs<I2C_TypeDef>()->CR1.cell; }

// The trace is emptied here and not in reset_registers(), so a software reset through SWRST keeps
// the events recorded so far.
void I2cModel::reset() {
  reset_registers();
  trace_.clear();
}

void I2cModel::reset_registers() {
  auto* r = regs<I2C_TypeDef>();
  for (reg32* c : {&r->CR1, &r->CR2, &r->OAR1, &r->OAR2, &r->DR, &r->CCR}) {
    c->cell = 0;
  }
  r->TRISE.cell = TRISE_RESET;
  clear_all();
}

// Shared by the register reset and by clearing PE. A target in mid-transfer is told of a stop,
// though no 'P' enters the trace. schedule(NEVER) drops the byte or condition under way, and with
// SR1 at zero update_irqs() lowers both lines.
void I2cModel::clear_all() {
  if (current_ != nullptr) {
    current_->i2c_stop();
  }
  current_ = nullptr;
  phase_ = Phase::Idle;
  sr1_ = sr2_ = 0;
  sr1_read_ = false;
  dr_full_ = shifting_ = reading_ = clock_released_ = false;
  schedule(NEVER);
  update_irqs();
}

// A CCR below 4 counts as 4, so a CCR still at zero cannot give a bit of no length. CCR = 120
// gives 240 core cycles a bit.
cycles_t I2cModel::bit_time() const {
  // Standard mode: SCL high and low for CCR peripheral clocks each; the bus
  // runs on the core clock, undivided.
  const uint32_t ccr = std::max<uint32_t>(regs<I2C_TypeDef>()->CCR.cell & I2C_CCR_MASK, 4);
  return 2 * static_cast<cycles_t>(ccr);
}

// Half bits are the unit because a start or stop condition takes one of them and a byte 2 * 9 =
// 18. With CCR = 120 a condition ends after 120 cycles and a byte after 2160.
void I2cModel::schedule_in(cycles_t half_bits) { schedule(now() + half_bits * bit_time() / 2); }

void I2cModel::attach(I2cTarget* target) { targets_.push_back(target); }

// A target may leave in mid-transfer. It gets no i2c_stop(), and the transfer goes on without it:
// bytes sent are not acknowledged and bytes received read 0xFF. If it was holding the bus, the
// release is reported here.
void I2cModel::detach(I2cTarget* target) {
  targets_.erase(std::remove(targets_.begin(), targets_.end(), target), targets_.end());
  if (current_ == target) {
    current_ = nullptr;
  }
  update_bus_held();
}

// If two targets share an address, the one attached first answers.
I2cTarget* I2cModel::addressed_target(uint8_t address) const {
  for (I2cTarget* t : targets_) {
    if (t->i2c_address() == address) {
      return t;
    }
  }
  return nullptr;
}

bool I2cModel::bus_held() const {
  return std::any_of(targets_.begin(), targets_.end(), [](const I2cTarget* t) { return t->i2c_holds_bus(); });
}

// held_ is a sample of the targets, refreshed only by calls to this method, and the listeners hear
// changes alone. Code that decides on held_ must call this first, as the start and stop paths do.
void I2cModel::update_bus_held() {
  if (bus_held() != held_) {
    held_ = !held_;
    held_listeners_.notify(held_, now());
  }
}

void I2cModel::record(char what, uint8_t byte) {
  const BusEvent event{what, byte, now()};
  trace_.push_back(event);
  bus_listeners_.notify(event);
}

// The lines are levels that follow the flags, so each change to SR1 or to the enables in CR2 has
// to end here; a line left high pends its interrupt again when the handler returns. TXE and RXNE
// need ITBUFEN as well as ITEVTEN, while BTF needs ITEVTEN alone.
void I2cModel::update_irqs() {
  const uint32_t cr2 = regs<I2C_TypeDef>()->CR2.cell;
  const bool event = (cr2 & I2C_CR2_ITEVTEN) != 0 &&
                     ((sr1_ & (I2C_SR1_SB | I2C_SR1_ADDR | I2C_SR1_BTF | I2C_SR1_STOPF)) != 0 ||
                      ((cr2 & I2C_CR2_ITBUFEN) != 0 && (sr1_ & (I2C_SR1_TXE | I2C_SR1_RXNE)) != 0));
  const bool error = (cr2 & I2C_CR2_ITERREN) != 0 && (sr1_ & I2C_SR1_ERRORS) != 0;
  irq_line(irq(0), event);
  irq_line(irq(1), error);
}

uint32_t I2cModel::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(I2C_TypeDef, SR1):
      sr1_read_ = true;
      return sr1_;
    case offsetof(I2C_TypeDef, SR2): {
      const uint32_t v = sr2_;
      // ADDR clears only by reading SR1 and then SR2. Until then the clock is stretched: no data
      // byte moves, since TXE is raised and the first receive byte started only here.
      if (sr1_read_ && (sr1_ & I2C_SR1_ADDR) != 0) {
        sr1_ &= ~I2C_SR1_ADDR;
        sr1_read_ = false;
        if (phase_ == Phase::Transmit) {
          sr1_ |= I2C_SR1_TXE;
        } else if (phase_ == Phase::Receive) {
          begin_receive();
        }
        update_irqs();
      }
      return v;
    }
    case offsetof(I2C_TypeDef, DR): {
      const uint8_t v = dr_;
      if (sr1_read_ && (sr1_ & I2C_SR1_BTF) != 0) {
        sr1_ &= ~I2C_SR1_BTF;
      }
      sr1_read_ = false;
      if ((sr1_ & I2C_SR1_RXNE) != 0) {
        sr1_ &= ~I2C_SR1_RXNE;
        // The next byte is clocked only if the last one was acknowledged (reading_) and no stop is
        // requested; otherwise reading DR would fetch a byte nobody asked for.
        if (phase_ == Phase::Receive && reading_ && !shifting_ && (cr1() & I2C_CR1_STOP) == 0) {
          begin_receive();  // the clock was stretched until DR was read
        }
      }
      update_irqs();
      return v;
    }
    default:
      return cell;
  }
}

void I2cModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(I2C_TypeDef, CR1): {
      const uint32_t before = cell;
      cell = value & CR1_WRITABLE;
      if ((cell & I2C_CR1_SWRST) != 0) {
        // Held in reset: every register to its reset value but SWRST itself.
        reset_registers();
        cell = I2C_CR1_SWRST;
        return;
      }
      if ((cell & I2C_CR1_PE) == 0) {
        if ((before & I2C_CR1_PE) != 0) {
          clear_all();
        }
        cell &= ~(I2C_CR1_START | I2C_CR1_STOP);
        return;
      }
      // Only a rise of START counts, so rewriting CR1 while it is still set does not schedule a
      // second start.
      if ((cell & I2C_CR1_START) != 0 && (before & I2C_CR1_START) == 0 &&
          (phase_ == Phase::Idle || phase_ == Phase::Address)) {
        update_bus_held();
        if (!held_) {
          phase_ = Phase::Starting;
          schedule_in(1);
        }
        // A bus held low never lets the start through: START stays pending.
      }
      if ((cell & I2C_CR1_STOP) != 0 && (before & I2C_CR1_STOP) == 0) {
        if (phase_ == Phase::Idle) {
          // Left set, the bit would end the next transfer after its address byte.
          cell &= ~I2C_CR1_STOP;  // not master: nothing to stop
        } else if (!shifting_ && !dr_full_ && phase_ != Phase::Starting) {
          phase_ = Phase::Stopping;
          schedule_in(1);
        }
        // Otherwise the stop follows the byte on the bus.
      }
      return;
    }
    case offsetof(I2C_TypeDef, CR2):
      cell = value & CR2_WRITABLE;
      update_irqs();
      return;
    case offsetof(I2C_TypeDef, OAR1):
      cell = value & OAR1_WRITABLE;
      return;
    case offsetof(I2C_TypeDef, CCR):
      cell = value & CCR_WRITABLE;
      return;
    case offsetof(I2C_TypeDef, TRISE):
      cell = value & I2C_TRISE_MASK;
      return;
    case offsetof(I2C_TypeDef, SR1):
      // Error flags are cleared by writing 0; the event flags are read-only.
      sr1_ &= value | ~I2C_SR1_ERRORS;
      update_irqs();
      return;
    case offsetof(I2C_TypeDef, DR): {
      const uint8_t byte = static_cast<uint8_t>(value);
      dr_ = byte;
      // The first byte after a start is the address, accepted only once SR1 was read with SB set.
      // 0xA1 addresses target 0x50 (0xA1 >> 1) for reading (bit 0). Without that read of SR1 the
      // byte is only stored in dr_ and nothing is sent.
      if ((sr1_ & I2C_SR1_SB) != 0 && sr1_read_) {
        sr1_ &= ~I2C_SR1_SB;
        sr1_read_ = false;
        phase_ = Phase::Address;
        shift_ = byte;
        shifting_ = true;
        reading_ = (byte & 1u) != 0;
        schedule_in(2 * BITS_PER_BYTE);
        update_irqs();
        return;
      }
      if (phase_ == Phase::Transmit) {
        if (sr1_read_ && (sr1_ & I2C_SR1_BTF) != 0) {
          sr1_ &= ~I2C_SR1_BTF;
        }
        sr1_read_ = false;
        if (!shifting_) {
          shift_ = byte;
          shifting_ = true;
          schedule_in(2 * BITS_PER_BYTE);
          // DR moves to the shifter at once and is empty again.
        } else {
          // One byte is on the bus and one waits in DR. TXE stays low until end_byte() moves the
          // waiting byte to the shifter.
          dr_full_ = true;
          sr1_ &= ~I2C_SR1_TXE;
        }
        update_irqs();
      }
      return;
    }
    default:
      cell = value;
  }
}

void I2cModel::begin_receive() {
  shifting_ = true;
  schedule_in(2 * BITS_PER_BYTE);
}

// RXNE and the error flags survive the stop, so the last byte received can still be read from DR
// afterwards; with the phase Idle that read starts no new byte.
void I2cModel::do_stop() {
  record('P', 0);
  if (current_ != nullptr) {
    current_->i2c_stop();
  }
  current_ = nullptr;
  phase_ = Phase::Idle;
  shifting_ = dr_full_ = false;
  sr2_ = 0;
  sr1_ &= ~(I2C_SR1_TXE | I2C_SR1_BTF);
  cr1() &= ~(I2C_CR1_STOP | I2C_CR1_START);
  update_irqs();
}

// The transfer is abandoned at once, without a 'P' in the trace. A stop or start still requested
// is dropped, since this master no longer owns the bus.
void I2cModel::lose_arbitration() {
  if (current_ != nullptr) {
    current_->i2c_stop();
  }
  current_ = nullptr;
  phase_ = Phase::Idle;
  shifting_ = dr_full_ = reading_ = false;
  sr1_ &= ~(I2C_SR1_TXE | I2C_SR1_BTF | I2C_SR1_RXNE);
  sr1_ |= I2C_SR1_ARLO;
  sr2_ = I2C_SR2_BUSY;  // MSL cleared; the other master has the bus
  cr1() &= ~(I2C_CR1_START | I2C_CR1_STOP);
  update_irqs();
}

void I2cModel::end_byte(cycles_t at, bool refused) {
  (void)at;
  // Cleared first, so that at the end of this method shifting_ tells whether another byte was
  // loaded.
  shifting_ = false;
  if (phase_ == Phase::Address) {
    current_ = addressed_target(static_cast<uint8_t>(shift_ >> 1));
    // A refused address never reaches the target's i2c_start(), so the target does not believe it
    // was selected.
    const bool ack = !refused && current_ != nullptr && current_->i2c_start(reading_);
    record(ack ? 'A' : 'N', shift_);
    if (!ack) {
      current_ = nullptr;
      sr1_ |= I2C_SR1_AF;  // the master waits for a stop or a start
    } else {
      phase_ = reading_ ? Phase::Receive : Phase::Transmit;
      sr1_ |= I2C_SR1_ADDR;
      sr2_ = I2C_SR2_MSL | I2C_SR2_BUSY | (reading_ ? 0 : I2C_SR2_TRA);
    }
  } else if (phase_ == Phase::Transmit) {
    // Here the order differs from the address: the target receives the byte even when the line
    // fault makes the master see it refused.
    const bool ack = current_ != nullptr && current_->i2c_write(shift_) && !refused;
    record(ack ? 'A' : 'N', shift_);
    if (!ack) {
      sr1_ |= I2C_SR1_AF;
      dr_full_ = false;
    } else if (dr_full_) {
      dr_full_ = false;
      shift_ = dr_;
      shifting_ = true;
      sr1_ |= I2C_SR1_TXE;
      schedule_in(2 * BITS_PER_BYTE);
    } else {
      // Nothing waits in DR, so the clock is stretched with both flags up until software writes DR
      // or requests a stop.
      sr1_ |= I2C_SR1_TXE | I2C_SR1_BTF;
    }
  } else if (phase_ == Phase::Receive) {
    const uint8_t byte = current_ != nullptr ? current_->i2c_read() : 0xFF;
    // ACK is sampled as the byte ends, so software must clear it before the last byte is complete.
    // That byte is then refused and reading_ falls, which keeps the read of DR from clocking
    // another.
    const bool ack = (cr1() & I2C_CR1_ACK) != 0;
    record(ack ? 'A' : 'N', byte);
    if ((sr1_ & I2C_SR1_RXNE) != 0) {
      sr1_ |= I2C_SR1_BTF;  // DR not read yet: the new byte waits in the shifter
    }
    dr_ = byte;
    sr1_ |= I2C_SR1_RXNE;
    if (!ack) {
      reading_ = false;
    }
  }
  // A stop requested during a byte takes effect here. If DR held another byte, shifting_ is true
  // again and that byte goes out first; after a refusal the waiting byte was discarded and the
  // stop follows directly.
  if ((cr1() & I2C_CR1_STOP) != 0 && !shifting_) {
    phase_ = Phase::Stopping;
    schedule_in(1);
  }
  update_bus_held();
  update_irqs();
}

void I2cModel::on_due(cycles_t at) {
  switch (phase_) {
    case Phase::Starting:
      record('S', 0);
      if (current_ != nullptr) {  // a repeated start ends the last transfer for the target
        current_->i2c_stop();
        current_ = nullptr;
      }
      cr1() &= ~I2C_CR1_START;
      sr1_ |= I2C_SR1_SB;
      sr2_ = I2C_SR2_MSL | I2C_SR2_BUSY;
      update_irqs();
      return;
    case Phase::Stopping:
      update_bus_held();
      if (held_) {
        schedule_in(2);  // SDA cannot rise: no stop while a device holds it low
        return;
      }
      do_stop();
      return;
    default:
      if (!shifting_) {
        return;
      }
      LineEvent line;
      // The fault source is asked once for each byte. After a held clock the same byte comes due a
      // second time, and clock_released_ keeps it from being asked again, which could hold the
      // byte forever.
      if (line_faults_ && !clock_released_) {
        line = line_faults_();
      }
      clock_released_ = false;
      switch (line.fault) {
        case LineFault::ClockHeld:
          clock_released_ = true;
          schedule(at + line.hold);
          return;
        case LineFault::ArbitrationLost:
          lose_arbitration();
          return;
        case LineFault::BusError:
          // A bus error only raises its flag; the byte still completes below.
          sr1_ |= I2C_SR1_BERR;
          break;
        default:
          break;
      }
      end_byte(at, line.fault == LineFault::Nack);
  }
}

std::vector<RegisterBits> I2cModel::registers() const {
  // SR2 and OAR2 are not listed: a write to either changes only its cell, and SR2 is read from
  // sr2_.
  return {
      {"CR1", offsetof(I2C_TypeDef, CR1), I2C_CR1_PE | I2C_CR1_START | I2C_CR1_STOP | I2C_CR1_ACK | I2C_CR1_SWRST},
      // The bus is clocked from CCR on the core clock; FREQ, which must name
      // that clock, is kept as written.
      {"CR2", offsetof(I2C_TypeDef, CR2), I2C_CR2_FREQ_MASK | I2C_CR2_ITERREN | I2C_CR2_ITEVTEN | I2C_CR2_ITBUFEN},
      // Master only: no own address answers; bit 14 is kept at 1 as the manual asks.
      {"OAR1", offsetof(I2C_TypeDef, OAR1), I2C_OAR1_BIT14},
      {"DR", offsetof(I2C_TypeDef, DR), 0xFF},
      {"SR1", offsetof(I2C_TypeDef, SR1), ALL_BITS},  // error flags cleared by writing 0, the others read-only
      {"CCR", offsetof(I2C_TypeDef, CCR), I2C_CCR_MASK},  // standard mode
      {"TRISE", offsetof(I2C_TypeDef, TRISE), I2C_TRISE_MASK},  // the model's edges have no rise time
  };
}

}  // namespace vm
