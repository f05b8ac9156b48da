// USART model: transmit holding register and shifter, receive line with
// overrun and idle detection, flags and interrupt line as in RM0041 section 23.
#include "vm/usart.h"

#include <algorithm>

#include "vm/board.h"
#include "vm/rcc.h"

namespace vm {
namespace {

constexpr uint32_t SR_RC_W0 = USART_SR_RXNE | USART_SR_TC;  // cleared by writing 0
constexpr uint32_t SR_CLEARED_BY_SEQUENCE = USART_SR_ORE | USART_SR_IDLE | USART_SR_NE | USART_SR_FE | USART_SR_PE;
constexpr uint32_t SR_RESET = USART_SR_TXE | USART_SR_TC;
constexpr uint32_t CR1_PEIE = 1u << 8;
constexpr uint32_t BRR_MIN = 16;  // USARTDIV of 1.0
// A peer's rate while the port is not configured: 9600 baud, 10 bits.
constexpr cycles_t UNCONFIGURED_CHAR_TIME = CORE_HZ * 10 / 9600;

// Stop bits in half bits for the CR2 STOP field values 0..3: 1, 0.5, 2, 1.5.
constexpr uint32_t STOP_HALF_BITS[4] = {2, 1, 4, 3};

const Registered<UsartModel> usart1_model(
    {"USART1", USART1_BASE, 0x400, apb2_clock(RCC_APB2ENR_USART1EN), {USART1_IRQn}}, 'A', 9);
const Registered<UsartModel> usart2_model(
    {"USART2", USART2_BASE, 0x400, apb1_clock(RCC_APB1ENR_USART2EN), {USART2_IRQn}}, 'A', 2);

}  // namespace

UsartModel& usart1() {
  static UsartModel& model = board().get<UsartModel>("USART1");
  return model;
}

UsartModel& usart2() {
  static UsartModel& model = board().get<UsartModel>("USART2");
  return model;
}

uint32_t UsartModel::cr1() const { return regs<USART_TypeDef>()->CR1.cell; }

bool UsartModel::enabled(uint32_t cr1_bit) const {
  const uint32_t c = cr1();
  return (c & USART_CR1_UE) != 0 && (c & cr1_bit) != 0;
}

bool UsartModel::configured() const {
  return (cr1() & USART_CR1_UE) != 0 && (regs<USART_TypeDef>()->BRR.cell & USART_BRR_MASK) != 0;
}

unsigned UsartModel::data_bits() const { return (cr1() & USART_CR1_M) != 0 ? 9 : 8; }

cycles_t UsartModel::bit_time() const {
  uint32_t brr = regs<USART_TypeDef>()->BRR.cell & USART_BRR_MASK;
  if (brr == 0) {
    return UNCONFIGURED_CHAR_TIME / 10;  // 8N1
  }
  brr = brr < BRR_MIN ? BRR_MIN : brr;
  // One bit lasts BRR peripheral clocks (16x oversampling of USARTDIV).
  return static_cast<cycles_t>(brr) * cycles_per_clock();
}

cycles_t UsartModel::char_time() const {
  const auto* u = regs<USART_TypeDef>();
  if ((u->BRR.cell & USART_BRR_MASK) == 0) {
    return UNCONFIGURED_CHAR_TIME;
  }
  const uint32_t stop = (u->CR2.cell & USART_CR2_STOP_MASK) >> USART_CR2_STOP_SHIFT;
  const uint32_t half_bits = 2 * (1 + data_bits()) + STOP_HALF_BITS[stop];
  return static_cast<cycles_t>(half_bits) * bit_time() / 2;
}

bool UsartModel::tx_pin_is_alternate_output() const {
  if (tx_gpio_ == nullptr) {
    tx_gpio_ = &board().gpio(tx_port_);
  }
  const uint32_t field = tx_gpio_->mode_field(tx_pin_);
  return (field & 3u) != 0 && (field & 8u) != 0;  // MODE: output; CNF1: alternate function
}

void UsartModel::reset() {
  auto* u = regs<USART_TypeDef>();
  for (reg32* r : {&u->SR, &u->DR, &u->BRR, &u->CR1, &u->CR2, &u->CR3, &u->GTPR}) {
    r->cell = 0;
  }
  sr_ = SR_RESET;
  status_read_ = false;
  rdr_ = tdr_ = shift_byte_ = 0;
  tdr_full_ = shifting_ = shifting_idle_frame_ = false;
  shift_end_ = rx_char_end_ = idle_detect_at_ = NEVER;
  rx_line_.clear();
  idle_armed_ = false;
  overruns_ = lost_while_off_ = 0;
  irq_line(irq(), false);
  schedule(NEVER);
}

void UsartModel::update_irq() {
  const uint32_t c = cr1();
  const bool level = ((c & USART_CR1_RXNEIE) != 0 && (sr_ & (USART_SR_RXNE | USART_SR_ORE)) != 0) ||
                     ((c & USART_CR1_TXEIE) != 0 && (sr_ & USART_SR_TXE) != 0) ||
                     ((c & USART_CR1_TCIE) != 0 && (sr_ & USART_SR_TC) != 0) ||
                     ((c & USART_CR1_IDLEIE) != 0 && (sr_ & USART_SR_IDLE) != 0) ||
                     ((c & CR1_PEIE) != 0 && (sr_ & USART_SR_PE) != 0);
  irq_line(irq(), level);
}

void UsartModel::reschedule() { schedule(std::min({shift_end_, rx_char_end_, idle_detect_at_})); }

// The shifter takes the holding register, or the idle frame when the
// transmitter has just been enabled.
void UsartModel::start_shift(cycles_t from) {
  shifting_ = true;
  shift_end_ = from + char_time();
  if (!shifting_idle_frame_) {
    shift_byte_ = tdr_;
    tdr_full_ = false;
    sr_ |= USART_SR_TXE;
  }
}

void UsartModel::finish_shift(cycles_t at) {
  shifting_ = false;
  shift_end_ = NEVER;
  if (shifting_idle_frame_) {
    shifting_idle_frame_ = false;
  } else if (tx_pin_is_alternate_output()) {
    transmitted_.notify(shift_byte_, at);
  }
  if (tdr_full_ && enabled(USART_CR1_TE)) {
    start_shift(at);
  } else {
    sr_ |= USART_SR_TC;
  }
}

void UsartModel::start_rx_char(cycles_t from) {
  rx_char_end_ = rx_line_.empty() ? NEVER : from + char_time();
}

void UsartModel::finish_rx_char(cycles_t at) {
  const uint8_t byte = rx_line_.front();
  rx_line_.pop_front();
  bool reaches_pin = true;
  arriving_.notify(byte, reaches_pin);
  if (!reaches_pin) {
    // Never reached the pin.
  } else if (!enabled(USART_CR1_RE)) {
    ++lost_while_off_;
  } else if ((sr_ & USART_SR_RXNE) != 0) {
    sr_ |= USART_SR_ORE;  // the shift register's character is lost, the data register kept
    ++overruns_;
  } else {
    rdr_ = byte;
    sr_ |= USART_SR_RXNE;
    idle_armed_ = true;
  }
  start_rx_char(at);
  // A whole idle character after the stop bit is an idle line.
  idle_detect_at_ = rx_line_.empty() ? at + char_time() : NEVER;
}

void UsartModel::on_due(cycles_t at) {
  if (shift_end_ <= at) {
    finish_shift(shift_end_);
  }
  if (rx_char_end_ <= at) {
    finish_rx_char(rx_char_end_);
  }
  if (idle_detect_at_ <= at) {
    idle_detect_at_ = NEVER;
    if (idle_armed_ && enabled(USART_CR1_RE)) {
      sr_ |= USART_SR_IDLE;
      idle_armed_ = false;
    }
  }
  update_irq();
  reschedule();
}

void UsartModel::inject(uint8_t byte) {
  const bool line_was_idle = rx_line_.empty();
  rx_line_.push_back(byte);
  if (line_was_idle) {
    idle_detect_at_ = NEVER;
    start_rx_char(now());
    reschedule();
  }
}

void UsartModel::inject(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    inject(data[i]);
  }
}

uint32_t UsartModel::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(USART_TypeDef, SR):
      status_read_ = true;
      return sr_;
    case offsetof(USART_TypeDef, DR): {
      sr_ &= ~USART_SR_RXNE;
      if (status_read_) {
        sr_ &= ~SR_CLEARED_BY_SEQUENCE;
      }
      status_read_ = false;
      update_irq();
      return rdr_;
    }
    default:
      return cell;
  }
}

void UsartModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(USART_TypeDef, SR):
      sr_ &= value | ~SR_RC_W0;
      break;
    case offsetof(USART_TypeDef, DR):
      // The write after a status read clears TC; the firmware always reads SR
      // (or clears TC itself) before writing, so the write alone does it here.
      tdr_ = static_cast<uint8_t>(value);
      tdr_full_ = true;
      sr_ &= ~(USART_SR_TXE | USART_SR_TC);
      status_read_ = false;
      if (!shifting_ && enabled(USART_CR1_TE)) {
        start_shift(now());
      }
      break;
    case offsetof(USART_TypeDef, CR1): {
      const uint32_t before = cell;
      cell = value & 0x3FFF;
      if ((cell & USART_CR1_UE) == 0) {
        // Prescalers and outputs stop; the character in progress is lost.
        shifting_ = shifting_idle_frame_ = false;
        shift_end_ = NEVER;
      } else {
        const bool te_rising = (cell & USART_CR1_TE) != 0 &&
                               ((before & USART_CR1_TE) == 0 || (before & USART_CR1_UE) == 0);
        if (te_rising && !shifting_) {
          shifting_idle_frame_ = true;  // an idle frame goes out first
          start_shift(now());
        }
      }
      reschedule();
      break;
    }
    case offsetof(USART_TypeDef, BRR):
      cell = value & USART_BRR_MASK;
      break;
    case offsetof(USART_TypeDef, CR2):
    case offsetof(USART_TypeDef, CR3):
    case offsetof(USART_TypeDef, GTPR):
      cell = value & 0xFFFF;
      break;
    default:
      break;
  }
  update_irq();
}

std::vector<RegisterBits> UsartModel::registers() const {
  return {
      {"SR", offsetof(USART_TypeDef, SR), ALL_BITS},  // RXNE and TC cleared by writing 0, the others read-only
      {"DR", offsetof(USART_TypeDef, DR), 0xFF},
      {"BRR", offsetof(USART_TypeDef, BRR), USART_BRR_MASK},
      {"CR1", offsetof(USART_TypeDef, CR1),
       USART_CR1_RE | USART_CR1_TE | USART_CR1_IDLEIE | USART_CR1_RXNEIE | USART_CR1_TCIE | USART_CR1_TXEIE |
           USART_CR1_M | USART_CR1_UE},
      {"CR2", offsetof(USART_TypeDef, CR2), USART_CR2_STOP_MASK},
  };
}

}  // namespace vm
