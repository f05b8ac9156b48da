// I2C1 master driven by its event and error interrupts.
#include "drivers/i2c.h"

#include "board_pins.h"
#include "drivers/gpio_conf.h"
#include "irq_priorities.h"
#include "station_interface.h"

volatile i2c_state_t i2c_state = I2C_IDLE;
volatile uint8_t i2c_tx_data[I2C_BUFFER_LN];
volatile uint8_t i2c_rx_data[I2C_BUFFER_LN];
volatile uint16_t i2c_remote_addr = 0;
volatile uint8_t i2c_tx_queue_len = 0;
volatile uint8_t i2c_rx_bytes_number = 0;
volatile uint8_t i2c_trx_data_counter = 0;
volatile uint8_t i2c_txing = 0;
volatile uint8_t i2c_rxing = 0;
volatile uint8_t i2c_error_counter = 0;
volatile uint32_t i2cStartTime = 0;
int i2cPinRemap = 0;

namespace {

constexpr uint8_t I2C_HARD_ERROR_WEIGHT = MAX_I2C_ERRORS_PER_COMM + 1;
// A stop follows at most the two bytes still in the shift and data
// registers: 360 us at 50 kHz. Every poll is at least two bus cycles, so
// this bound is over 1.6 ms; a stop that never comes is a hung bus.
constexpr uint32_t I2C_STOP_WAIT_POLLS = 20000;
// Alternate pins through the remap.
constexpr uint8_t I2C_REMAP_SCL_PIN = 8;
constexpr uint8_t I2C_REMAP_SDA_PIN = 9;

// Read-only, so a reset from any handler costs no stack for it.
constexpr I2C_InitTypeDef I2C_SETTINGS{I2C_BUS_CLOCK_HZ, I2C_Mode_I2C, I2C_DutyCycle_2, 0, I2C_Ack_Enable,
                                       I2C_AcknowledgedAddress_7bit};

void interrupt_sources_on() { I2C1->CR2 |= I2C_CR2_ITEVTEN | I2C_CR2_ITBUFEN | I2C_CR2_ITERREN; }

void clear_sr1(uint32_t flag) { I2C1->SR1 = I2C1->SR1 & ~flag; }

// True once the peripheral has put the requested stop on the bus.
bool stop_sent() {
  for (uint32_t i = 0; i < I2C_STOP_WAIT_POLLS; ++i) {
    if ((I2C1->CR1 & I2C_CR1_STOP) == 0) {
      return true;
    }
  }
  return false;
}

// Inlined into the handlers, which reach it at their deepest point.
[[gnu::always_inline]] inline void reinit() {
  I2C1->CR1 |= I2C_CR1_SWRST;
  I2C1->CR1 &= ~I2C_CR1_SWRST;
  I2C_Init(I2C1, &I2C_SETTINGS);
  interrupt_sources_on();
}

[[gnu::always_inline]] inline void fail() {
  reinit();
  i2cStop();
  i2c_state = I2C_ERROR;
}

// The stop of a finished transfer; success only once it is on the bus.
[[gnu::always_inline]] inline void finish() {
  I2C1->CR1 |= I2C_CR1_STOP;
  if (!stop_sent()) {
    fail();
    return;
  }
  i2cStop();
}

// The common start of a transfer: timed from now, the start condition asked for.
void begin(i2c_state_t state) {
  i2cStartTime = master_time;
  i2c_state = state;
  i2cStart();
  I2C1->CR1 |= I2C_CR1_START;
}

}  // namespace

void i2cConfigure() {
  RCC->APB1ENR |= RCC_APB1ENR_I2C1EN;
  NVIC_EnableIRQ(I2C1_EV_IRQn);
  NVIC_EnableIRQ(I2C1_ER_IRQn);
  DBGMCU_Config(DBGMCU_I2C1_SMBUS_TIMEOUT, ENABLE);
  constexpr const board_pin_t& SCL = board_pin(BOARD_I2C_SCL);
  constexpr const board_pin_t& SDA = board_pin(BOARD_I2C_SDA);
  if (i2cPinRemap != 0) {
    AFIO->MAPR |= AFIO_MAPR_I2C1_REMAP;
    Configure_GPIO(board_gpio(SCL), I2C_REMAP_SCL_PIN, SCL.mode);
    Configure_GPIO(board_gpio(SDA), I2C_REMAP_SDA_PIN, SDA.mode);
  } else {
    board_pin_configure(SCL);
    board_pin_configure(SDA);
  }
  // The table's priority, also when a reinit sets the bus up again after
  // the start-up has given every line its own.
  NVIC_SetPriority(I2C1_EV_IRQn, it_priority(I2C1_EV_IRQn));
  I2C_Init(I2C1, &I2C_SETTINGS);
  I2C_Cmd(I2C1, ENABLE);
  interrupt_sources_on();
  i2c_state = I2C_IDLE;
}

int i2c_send_data(int addr, const uint8_t* data, int null) {
  uint8_t n = 0;
  if (null == 1) {
    i2c_tx_data[0] = 0;
    n = 1;
  } else {
    while (n < I2C_BUFFER_LN && data[n] != 0) {
      i2c_tx_data[n] = data[n];
      ++n;
    }
  }
  i2c_tx_queue_len = n;
  i2c_trx_data_counter = 0;
  i2c_remote_addr = static_cast<uint16_t>(addr);
  i2c_txing = 1;
  i2c_error_counter = 0;
  begin(I2C_TXING);
  return 0;
}

int i2c_receive_data(int addr, int num) {
  // The buffer holds the bytes and the zero after them.
  if (num < 1 || num >= I2C_BUFFER_LN) {
    return -1;
  }
  i2c_rx_bytes_number = static_cast<uint8_t>(num);
  i2c_remote_addr = static_cast<uint16_t>(addr);
  i2c_trx_data_counter = 0;
  i2c_rxing = 1;
  begin(I2C_RXING);
  return 0;
}

void i2cStart() {
  I2C_Cmd(I2C1, ENABLE);
  NVIC_EnableIRQ(I2C1_EV_IRQn);
  NVIC_EnableIRQ(I2C1_ER_IRQn);
}

void i2cStop() {
  i2c_rxing = 0;
  i2c_txing = 0;
  i2c_tx_queue_len = 0;
  i2c_trx_data_counter = 0;
  i2c_rx_bytes_number = 0;
  I2C_Cmd(I2C1, DISABLE);
  i2c_state = I2C_IDLE;
  NVIC_DisableIRQ(I2C1_ER_IRQn);
  NVIC_DisableIRQ(I2C1_EV_IRQn);
}

int i2cReinit() {
  reinit();
  return 0;
}

void i2cIrqHandler() {
  const bool busy = i2c_txing != 0 || i2c_rxing != 0;
  if ((I2C1->SR1 & I2C_SR1_STOPF) != 0) {
    // A master never causes it: somebody else is on the bus.
    clear_sr1(I2C_SR1_STOPF);
    I2C1->CR1 |= I2C_CR1_PE;  // the write of CR1 that ends STOPF
    i2cStop();
    i2c_state = I2C_ERROR;
    return;
  }
  if ((I2C1->SR1 & I2C_SR1_SB) != 0 && busy) {
    I2C1->DR = i2c_remote_addr;  // SR1 then DR ends the start event
    clear_sr1(I2C_SR1_SB);
  }
  if ((I2C1->SR1 & I2C_SR1_ADDR) != 0 && busy) {
    clear_sr1(I2C_SR1_ADDR);
    const uint32_t sr2 = I2C1->SR2;  // SR1 then SR2 ends the address phase
    (void)sr2;
    if (i2c_rxing != 0 && i2c_rx_bytes_number == 1) {
      I2C1->CR1 &= ~I2C_CR1_ACK;
      I2C1->CR1 |= I2C_CR1_STOP;
    } else if (i2c_rxing != 0) {
      I2C1->CR1 |= I2C_CR1_ACK;
    }
  }
  if (i2c_txing != 0) {
    if ((I2C1->SR1 & I2C_SR1_TXE) != 0 && i2c_trx_data_counter < i2c_tx_queue_len) {
      I2C1->DR = i2c_tx_data[i2c_trx_data_counter];
      i2c_trx_data_counter = static_cast<uint8_t>(i2c_trx_data_counter + 1);
    }
    if (i2c_trx_data_counter == i2c_tx_queue_len) {
      i2c_txing = 0;
      finish();
      return;
    }
    if ((I2C1->SR1 & I2C_SR1_BTF) != 0) {
      if ((I2C1->SR1 & I2C_SR1_TXE) != 0 && i2c_trx_data_counter < i2c_tx_queue_len) {
        I2C1->DR = i2c_tx_data[i2c_trx_data_counter];
        i2c_trx_data_counter = static_cast<uint8_t>(i2c_trx_data_counter + 1);
      }
      clear_sr1(I2C_SR1_BTF);
    }
  }
  if (i2c_rxing != 0 && (I2C1->SR1 & I2C_SR1_RXNE) != 0) {
    const uint8_t n = i2c_trx_data_counter;
    i2c_rx_data[n] = static_cast<uint8_t>(I2C1->DR);
    i2c_trx_data_counter = static_cast<uint8_t>(n + 1);
    if (i2c_rx_bytes_number - i2c_trx_data_counter == 1) {
      I2C1->CR1 &= ~I2C_CR1_ACK;  // the last byte is not acknowledged
    }
    if (i2c_trx_data_counter >= i2c_rx_bytes_number) {
      i2c_rx_data[i2c_trx_data_counter] = 0;
      i2c_rxing = 0;
      finish();
    }
  }
}

void i2cErrIrqHandler() {
  const uint32_t sr1 = I2C1->SR1;
  if ((sr1 & I2C_SR1_AF) != 0) {
    clear_sr1(I2C_SR1_AF);
    i2c_error_counter = static_cast<uint8_t>(i2c_error_counter + 1);
    if (i2c_trx_data_counter == 0) {
      // The address was refused: stop, then the whole transfer again.
      I2C1->CR1 |= I2C_CR1_STOP;
      if (!stop_sent()) {
        fail();
        return;
      }
      I2C1->CR1 |= I2C_CR1_START;
    } else {
      // The refused byte goes again.
      i2c_trx_data_counter = static_cast<uint8_t>(i2c_trx_data_counter - 1);
    }
  }
  if ((sr1 & (I2C_SR1_ARLO | I2C_SR1_TIMEOUT | I2C_SR1_OVR | I2C_SR1_BERR)) != 0) {
    clear_sr1(I2C_SR1_ARLO | I2C_SR1_TIMEOUT | I2C_SR1_OVR | I2C_SR1_BERR);
    i2c_error_counter = I2C_HARD_ERROR_WEIGHT;
  }
  i2c_error_counter = static_cast<uint8_t>(i2c_error_counter + 1);
  if (i2c_error_counter > MAX_I2C_ERRORS_PER_COMM) {
    fail();
  }
}

void i2cKeepTimeout() {
  const i2c_state_t s = i2c_state;
  if ((s == I2C_RXING || s == I2C_TXING) && master_time - i2cStartTime > I2C_TIMEOUT) {
    fail();
  }
}
