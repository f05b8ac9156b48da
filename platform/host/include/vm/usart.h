// USART model of the virtual board: characters take their real time on the
// line (baud divider, word length, stop bits), the status flags and the
// interrupt line follow the reference manual, and a byte-level line side lets
// device models receive what the firmware sends and send it bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "vm/listeners.h"
#include "vm/model.h"

namespace vm {

class GpioModel;

class UsartModel : public Model, public Clocked {
 public:
  // `tx_port`/`tx_pin`: the pin the transmitter drives; bytes reach the line
  // only while that pin is an alternate-function output, as on the chip.
  UsartModel(const ModelSpec& spec, char tx_port, int tx_pin) : Model(spec), tx_port_(tx_port), tx_pin_(tx_pin) {}
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  std::vector<RegisterBits> registers() const override;
  void on_due(cycles_t at) override;

  // --- Line side ---------------------------------------------------------------
  // Called for every character the firmware sends, when its last stop bit ends.
  using ByteListener = Listeners<uint8_t, cycles_t>::Listener;  // (byte, at)
  Subscription on_transmit(ByteListener listener) { return transmitted_.add(std::move(listener)); }
  // Characters a device sends to the port: queued on the line and received one
  // after the other at the port's configured rate (9600 8N1 while unconfigured).
  void inject(uint8_t byte);
  void inject(const uint8_t* data, size_t n);
  // Line hardware in front of the receiver (an RS-485 transceiver): called
  // for every character at the end of its stop bit; a listener that clears
  // `reaches_pin` keeps the character from the RX pin.
  using ArrivalListener = Listeners<uint8_t, bool&>::Listener;  // (byte, reaches_pin)
  Subscription on_arrival(ArrivalListener listener) { return arriving_.add(std::move(listener)); }
  // Injected characters whose stop bit has not ended yet.
  size_t line_backlog() const { return rx_line_.size(); }
  // Duration of one character with the current settings: a start bit,
  // data_bits() bits (parity, if on, among them) and the stop bits, each
  // bit_time() long (stop bits may be half ones).
  cycles_t char_time() const;
  cycles_t bit_time() const;
  unsigned data_bits() const;
  bool configured() const;
  // Characters lost because the firmware had not read the previous one, and
  // characters that arrived while the receiver was off.
  uint64_t overruns() const { return overruns_; }
  uint64_t lost_while_off() const { return lost_while_off_; }

 private:
  uint32_t cr1() const;
  bool enabled(uint32_t cr1_bit) const;
  bool tx_pin_is_alternate_output() const;
  void start_shift(cycles_t from);
  void update_irq();
  void reschedule();
  void finish_shift(cycles_t at);
  void finish_rx_char(cycles_t at);
  void start_rx_char(cycles_t from);

  char tx_port_;
  int tx_pin_;
  mutable GpioModel* tx_gpio_ = nullptr;  // found once the board is made
  uint32_t sr_ = 0;
  bool status_read_ = false;  // first half of the SR-then-DR clearing sequence
  uint8_t rdr_ = 0;
  uint8_t tdr_ = 0;
  bool tdr_full_ = false;
  // Transmit shifter: a data character or the idle frame sent when TE is set.
  bool shifting_ = false;
  bool shifting_idle_frame_ = false;
  uint8_t shift_byte_ = 0;
  cycles_t shift_end_ = NEVER;
  // Receive line.
  std::deque<uint8_t> rx_line_;
  cycles_t rx_char_end_ = NEVER;
  cycles_t idle_detect_at_ = NEVER;
  bool idle_armed_ = false;  // IDLE is set once per burst, after RXNE has been set
  uint64_t overruns_ = 0;
  uint64_t lost_while_off_ = 0;
  Listeners<uint8_t, cycles_t> transmitted_;
  Listeners<uint8_t, bool&> arriving_;
};

// USART1: the host port (TX on PA9); USART2: the RS-485 sensor bus (TX on PA2).
UsartModel& usart1();
UsartModel& usart2();

}  // namespace vm
