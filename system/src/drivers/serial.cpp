// Serial port driver: receive and transmit state machines run in the port's
// interrupt; the loop arms them and polls the two state fields.
#include "drivers/serial.h"

#include <atomic>
#include <cstring>

#include "irq_priorities.h"
#include "station_interface.h"
#include "wait_hook.h"

uint8_t srl_usart1_rx_buffer[RX_BUFFER_1_LN];
uint8_t srl_usart1_tx_buffer[TX_BUFFER_1_LN];
uint8_t srl_usart2_rx_buffer[RX_BUFFER_2_LN];
uint8_t srl_usart2_tx_buffer[TX_BUFFER_2_LN];

namespace {

constexpr uint32_t SRL_TX_DELAY_DISABLED = 0xFFFFFFFF;
constexpr int SRL_MIN_TRIGGERED_LN = 3;

uint16_t srl_stop_bits_field(uint8_t stop_bits) {
  switch (stop_bits) {
    case 2:
      return USART_StopBits_2;
    case 3:
      return USART_StopBits_0_5;
    case 4:
      return USART_StopBits_1_5;
    default:
      return USART_StopBits_1;
  }
}

// CR1 is changed by the loop, the tick (timeouts, the delayed transmission
// start) and the port's interrupt. Each read-modify-write holds the three off
// (from the tick's priority, the best of them), so that none of them undoes a
// change another made between the read and the write; the modem's interrupts
// still run.
[[gnu::always_inline]] inline void srl_cr1_change(USART_TypeDef* port, uint32_t clear, uint32_t set) {
  const uint32_t saved = it_hold_from(it_priority(SysTick_IRQn));
  port->CR1 = (port->CR1 & ~clear) | set;
  it_release(saved);
}
void srl_cr1_set(USART_TypeDef* port, uint32_t bits) { srl_cr1_change(port, 0, bits); }
void srl_cr1_clear(USART_TypeDef* port, uint32_t bits) { srl_cr1_change(port, bits, 0); }

// TC is cleared by writing 0 to it; the ones written leave the other flags alone.
void srl_clear_tc(USART_TypeDef* port) { port->SR = ~USART_SR_TC; }

void srl_raise_te(srl_context_t* ctx) {
  if (ctx->te_port != nullptr) {
    GPIO_SetBits(ctx->te_port, ctx->te_pin);
  }
}

// The state becomes SRL_TXING before TXEIE is set, so the first interrupt
// finds the transmission it belongs to.
void srl_tx_begin(srl_context_t* ctx) {
  USART_TypeDef* const port = ctx->port;
  srl_cr1_set(port, USART_CR1_TE);
  srl_clear_tc(port);
  port->DR = ctx->srl_tx_buf_pointer[0];
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the fields before the state, on the chip too
  ctx->srl_tx_state = SRL_TXING;
  srl_cr1_set(port, USART_CR1_TXEIE);
  srl_cr1_set(port, USART_CR1_TCIE);
}

// Called once the last stop bit is out, so the RS-485 driver is released only
// when the line is quiet.
void srl_tx_end(srl_context_t* ctx) {
  USART_TypeDef* const port = ctx->port;
  srl_cr1_clear(port, USART_CR1_TE | USART_CR1_TXEIE | USART_CR1_TCIE);
  srl_clear_tc(port);
  ctx->srl_tx_buf_pointer = ctx->srl_tx_internal_buf_pointer;
  ctx->srl_tx_buf_ln = ctx->srl_tx_internal_buf_ln;
  ctx->srl_tx_state = SRL_TX_IDLE;
  if (ctx->te_port != nullptr) {
    GPIO_ResetBits(ctx->te_port, ctx->te_pin);
  }
}

void srl_rx_end(srl_context_t* ctx) {
  ctx->srl_rx_timeout_calc_started = 0;
  srl_cr1_clear(ctx->port, USART_CR1_RE | USART_CR1_RXNEIE);
}

// srl_rx_timeout_calc_started stays as it is: a timeout that has fired keeps
// matching, harmlessly, until the next reception is armed.
void srl_rx_fail(srl_context_t* ctx) {
  srl_cr1_clear(ctx->port, USART_CR1_RE | USART_CR1_RXNEIE);
  ctx->srl_rx_state = SRL_RX_ERROR;
}

// A reception waiting for its start byte still has its interrupt on; it is
// switched off while the loop rewrites the fields the interrupt uses.
void srl_rx_quiesce(srl_context_t* ctx) {
  if (ctx->srl_rx_state == SRL_WAITING_TO_RX) {
    srl_cr1_clear(ctx->port, USART_CR1_RXNEIE);
  }
}

void srl_rx_clear_and_set_triggers(srl_context_t* ctx, uint8_t start, uint8_t stop) {
  std::memset(ctx->srl_rx_buf_pointer, 0, ctx->srl_rx_buf_ln);
  ctx->srl_triggered_start = start != 0 ? 1 : 0;
  ctx->srl_start_trigger = start;
  ctx->srl_triggered_stop = stop != 0 ? 1 : 0;
  ctx->srl_stop_trigger = stop;
}

// Every field is in place before RXNEIE lets the interrupt in.
void srl_rx_enable(srl_context_t* ctx, srl_rx_state_t state) {
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the fields before the state, on the chip too
  ctx->srl_rx_state = state;
  srl_cr1_set(ctx->port, USART_CR1_RE | USART_CR1_RXNEIE);
}

void srl_rx_waiting_byte(srl_context_t* ctx) {
  const uint8_t byte = static_cast<uint8_t>(ctx->port->DR);
  if (byte != ctx->srl_start_trigger) {
    ctx->srl_garbage_storage = byte;
    return;
  }
  ctx->srl_rx_buf_pointer[ctx->srl_rx_bytes_counter] = byte;
  ctx->srl_rx_bytes_counter = static_cast<uint16_t>(ctx->srl_rx_bytes_counter + 1);
  ctx->srl_rx_state = SRL_RXING;
  ctx->srl_rx_timeout_waiting_enable = 0;
}

void srl_rx_store_byte(srl_context_t* ctx) {
  ctx->srl_rx_start_time = master_time;
  ctx->srl_rx_timeout_calc_started = 1;
  ctx->srl_rx_timeout_waiting_enable = 0;

  bool ending = false;
  bool failed = false;
  uint16_t counter = ctx->srl_rx_bytes_counter;
  if (counter < ctx->srl_rx_bytes_req) {
    const uint8_t byte = static_cast<uint8_t>(ctx->port->DR);
    ctx->srl_rx_buf_pointer[counter] = byte;
    if (ctx->srl_rx_term != nullptr && ctx->srl_rx_term(byte, ctx->srl_rx_buf_pointer, counter) == 1) {
      ctx->srl_triggered_stop = 0;
      ending = true;
    }
    if (counter == ctx->srl_rx_lenght_param_addres) {
      const uint32_t frame_ln = uint32_t{byte} + ctx->srl_rx_lenght_param_modifier;
      if (frame_ln < ctx->srl_rx_buf_ln) {
        ctx->srl_rx_bytes_req = static_cast<uint16_t>(frame_ln);
      } else {
        failed = true;
        ending = true;
      }
    }
    ++counter;
    ctx->srl_rx_bytes_counter = counter;
  }
  if (ctx->srl_triggered_stop == 1 && counter > 0 && ctx->srl_rx_buf_pointer[counter - 1] == ctx->srl_stop_trigger) {
    ending = true;
  }
  if (ending || counter >= ctx->srl_rx_bytes_req) {
    srl_rx_end(ctx);
    // A length field that does not fit fails the frame, whatever else ended it.
    ctx->srl_rx_state = failed ? SRL_RX_ERROR : SRL_RX_DONE;
  }
}

// The stream's callback takes the byte at once; the receiver stays on.
void srl_rx_stream_byte(srl_context_t* ctx, bool overrun) {
  ctx->srl_rx_stream(static_cast<uint8_t>(ctx->port->DR), overrun ? 1 : 0);
}

void srl_tx_next(srl_context_t* ctx) {
  USART_TypeDef* const port = ctx->port;
  const uint16_t counter = ctx->srl_tx_bytes_counter;
  if (counter < ctx->srl_tx_bytes_req) {
    port->DR = ctx->srl_tx_buf_pointer[counter];
    ctx->srl_tx_bytes_counter = static_cast<uint16_t>(counter + 1);
  } else if ((port->SR & USART_SR_TC) != 0) {
    srl_tx_end(ctx);
  } else {
    // The last byte is in the shifter: its TC interrupt ends the transmission.
    // Waiting for it here would hold every lower-priority port off for a
    // character time, and the host port loses bytes while the sensor bus sends.
    srl_cr1_clear(port, USART_CR1_TXEIE);
  }
  // Never read past the buffer the transmission comes from.
  if (ctx->srl_tx_state == SRL_TXING &&
      (ctx->srl_tx_bytes_counter > ctx->srl_tx_buf_ln || ctx->srl_tx_bytes_req > ctx->srl_tx_buf_ln)) {
    srl_tx_end(ctx);
  }
}

bool srl_timed_out(uint32_t since, uint32_t limit) { return master_time - since > limit; }

}  // namespace

void srl_init(srl_context_t* ctx, USART_TypeDef* port, uint8_t* rx_buffer, uint16_t rx_buffer_size,
              uint8_t* tx_buffer, uint16_t tx_buffer_size, uint32_t baudrate, uint8_t stop_bits) {
  if (ctx->srl_rx_state == SRL_RX_IDLE) {
    return;
  }
  ctx->srl_rx_buf_pointer = rx_buffer;
  ctx->srl_rx_buf_ln = rx_buffer_size;
  ctx->srl_tx_buf_pointer = tx_buffer;
  ctx->srl_tx_buf_ln = tx_buffer_size;
  ctx->srl_tx_internal_buf_pointer = tx_buffer;
  ctx->srl_tx_internal_buf_ln = tx_buffer_size;
  ctx->port = port;
  ctx->te_port = nullptr;
  ctx->te_pin = 0;
  ctx->srl_tx_start_time = SRL_TX_DELAY_DISABLED;

  USART_InitTypeDef init{};
  init.USART_BaudRate = baudrate;
  init.USART_WordLength = USART_WordLength_8b;
  init.USART_StopBits = srl_stop_bits_field(stop_bits);
  init.USART_Parity = USART_Parity_No;
  init.USART_Mode = USART_Mode_Rx;  // the transmitter runs only during a transmission
  init.USART_HardwareFlowControl = USART_HardwareFlowControl_None;
  USART_Init(port, &init);

  if (port == USART1) {
    NVIC_EnableIRQ(USART1_IRQn);
  } else if (port == USART2) {
    NVIC_EnableIRQ(USART2_IRQn);
  }
  srl_cr1_set(port, USART_CR1_UE);
  srl_clear_tc(port);
  ctx->srl_tx_state = SRL_TX_IDLE;
  ctx->srl_rx_state = SRL_RX_IDLE;
  ctx->srl_rx_timeout_calc_started = 0;
}

uint8_t srl_send_data(srl_context_t* ctx, uint8_t* data, uint8_t mode, uint16_t leng, uint8_t internal_external) {
  if (ctx->port == nullptr) {
    return SRL_WRONG_PARAMS_COMBINATION;  // never set up: there is no port to send on
  }
  if (ctx->srl_tx_state == SRL_TXING) {
    return SRL_BUSY;
  }
  ctx->srl_tx_bytes_counter = 1;
  if (internal_external == 0) {
    if (leng >= ctx->srl_tx_internal_buf_ln) {
      return SRL_DATA_TOO_LONG;
    }
    uint8_t* const buf = ctx->srl_tx_internal_buf_pointer;
    ctx->srl_tx_buf_pointer = buf;
    ctx->srl_tx_buf_ln = ctx->srl_tx_internal_buf_ln;
    std::memset(buf, 0, ctx->srl_tx_buf_ln);
    uint16_t copied = 0;
    if (mode == 0) {
      while (copied < leng && data[copied] != 0) {
        buf[copied] = data[copied];
        ++copied;
      }
    } else {
      std::memcpy(buf, data, leng);
      copied = leng;
    }
    ctx->srl_tx_bytes_req = copied;
  } else if (internal_external == 1) {
    ctx->srl_tx_buf_pointer = data;
    ctx->srl_tx_bytes_req = leng;
    ctx->srl_tx_buf_ln = leng;
  } else {
    return SRL_WRONG_BUFFER_PARAM;
  }
  if (ctx->srl_tx_bytes_req == 0) {
    // Nothing to send: the line stays quiet instead of carrying byte 0.
    ctx->srl_tx_buf_pointer = ctx->srl_tx_internal_buf_pointer;
    ctx->srl_tx_buf_ln = ctx->srl_tx_internal_buf_ln;
    return SRL_OK;
  }
  srl_raise_te(ctx);
  srl_tx_begin(ctx);
  return SRL_OK;
}

uint8_t srl_start_tx(srl_context_t* ctx, int16_t leng) {
  if (ctx->srl_tx_state == SRL_TXING) {
    return SRL_BUSY;
  }
  if (leng < 0 || leng >= ctx->srl_tx_buf_ln) {
    return SRL_DATA_TOO_LONG;
  }
  if (leng == 0) {
    return SRL_OK;  // nothing to send: the line stays quiet instead of carrying byte 0
  }
  ctx->srl_tx_bytes_req = static_cast<uint16_t>(leng);
  ctx->srl_tx_bytes_counter = 1;
  srl_raise_te(ctx);
  if (ctx->srl_tx_start_time == SRL_TX_DELAY_DISABLED) {
    srl_tx_begin(ctx);
  } else {
    ctx->srl_tx_start_time = master_time;
    ctx->srl_tx_state = SRL_TX_WAITING;
  }
  return SRL_OK;
}

bool srl_tx_done(const srl_context_t* ctx) {
  const srl_tx_state_t state = ctx->srl_tx_state;
  return state == SRL_TX_IDLE || state == SRL_TX_ERROR || state == SRL_TX_NOT_CONFIG;
}

void srl_wait_for_tx_completion(srl_context_t* ctx) {
  while (!srl_tx_done(ctx)) {
    platform_wait();
  }
}

uint8_t srl_receive_data(srl_context_t* ctx, int num, uint8_t start, uint8_t stop, uint8_t echo, uint8_t len_addr,
                         uint8_t len_modifier) {
  if (ctx->srl_rx_state == SRL_RXING) {
    return SRL_BUSY;
  }
  if (num < 0 || num >= ctx->srl_rx_buf_ln) {
    return SRL_DATA_TOO_LONG;
  }
  const bool triggered = start != 0 || stop != 0;
  if (triggered && num < SRL_MIN_TRIGGERED_LN) {
    srl_rx_clear_and_set_triggers(ctx, start, stop);
    return SRL_WRONG_PARAMS_COMBINATION;
  }
  srl_rx_quiesce(ctx);
  srl_rx_clear_and_set_triggers(ctx, start, stop);
  ctx->srl_enable_echo = echo;
  ctx->srl_rx_bytes_counter = 0;
  ctx->srl_rx_bytes_req = static_cast<uint16_t>(num);
  ctx->srl_rx_lenght_param_addres = len_addr != 0 ? len_addr : static_cast<uint16_t>(num + 1);
  ctx->srl_rx_lenght_param_modifier = len_modifier;
  ctx->srl_rx_timeout_calc_started = 0;
  // A plain reception is ended by its own terms, not by a callback left from
  // an earlier one.
  ctx->srl_rx_term = nullptr;
  ctx->srl_rx_stream = nullptr;
  if (triggered) {
    ctx->srl_rx_waiting_start_time = master_time;
    srl_rx_enable(ctx, SRL_WAITING_TO_RX);
  } else {
    srl_rx_enable(ctx, SRL_RXING);
  }
  return SRL_OK;
}

uint8_t srl_receive_data_with_callback(srl_context_t* ctx, srl_rx_termination_callback_t cbk) {
  if (ctx == nullptr || cbk == nullptr || ctx->port == nullptr) {
    return SRL_WRONG_PARAMS_COMBINATION;
  }
  if (ctx->srl_rx_state == SRL_RXING) {
    return SRL_BUSY;
  }
  srl_rx_quiesce(ctx);
  ctx->srl_rx_term = cbk;
  ctx->srl_rx_stream = nullptr;
  ctx->srl_rx_bytes_req = static_cast<uint16_t>(ctx->srl_rx_buf_ln - 1);
  std::memset(ctx->srl_rx_buf_pointer, 0, ctx->srl_rx_buf_ln);
  ctx->srl_rx_bytes_counter = 0;
  ctx->srl_rx_lenght_param_addres = static_cast<uint16_t>(ctx->srl_rx_buf_ln - 1);
  ctx->srl_rx_lenght_param_modifier = 0;
  ctx->srl_triggered_start = 0;
  ctx->srl_start_trigger = 0;
  ctx->srl_triggered_stop = 0;
  ctx->srl_stop_trigger = 0;
  ctx->srl_enable_echo = 0;
  ctx->srl_rx_timeout_calc_started = 0;
  ctx->srl_rx_waiting_start_time = master_time;
  srl_rx_enable(ctx, SRL_RXING);
  return SRL_OK;
}

uint8_t srl_receive_stream(srl_context_t* ctx, srl_rx_stream_callback_t cbk) {
  if (ctx == nullptr || cbk == nullptr || ctx->port == nullptr) {
    return SRL_WRONG_PARAMS_COMBINATION;
  }
  if (ctx->srl_rx_state == SRL_RXING) {
    return SRL_BUSY;
  }
  srl_rx_quiesce(ctx);
  ctx->srl_rx_stream = cbk;
  ctx->srl_rx_term = nullptr;
  ctx->srl_rx_timeout_calc_started = 0;
  srl_rx_enable(ctx, SRL_RXING);
  return SRL_OK;
}

void srl_irq_handler(srl_context_t* ctx) {
  USART_TypeDef* const port = ctx->port;
  // On an overrun the data register still holds the last good character;
  // the ones after it are lost. That character is received as any other (the
  // status read, then its data read, clear the flag), and a stream is told.
  const uint32_t status = port->SR;
  if ((status & USART_SR_RXNE) != 0) {
    switch (ctx->srl_rx_state) {
      case SRL_WAITING_TO_RX:
        srl_rx_waiting_byte(ctx);
        break;
      case SRL_RXING:
        if (ctx->srl_rx_stream != nullptr) {
          srl_rx_stream_byte(ctx, (status & USART_SR_ORE) != 0);
        } else {
          srl_rx_store_byte(ctx);
        }
        break;
      default:
        // The byte waits in the data register for the next reception. An
        // enable left standing here (CR1 written behind the driver's back)
        // would otherwise keep the interrupt asserted.
        if ((port->CR1 & USART_CR1_RXNEIE) != 0) {
          srl_cr1_clear(port, USART_CR1_RXNEIE);
        }
        break;
    }
  } else if ((status & USART_SR_ORE) != 0) {
    // An overrun flag without a character (the data register was read
    // alone) would keep the interrupt asserted: the sequence clears it.
    ctx->srl_garbage_storage = static_cast<uint8_t>(port->DR);
  }
  if ((port->SR & USART_SR_TXE) != 0) {
    if (ctx->srl_tx_state == SRL_TXING) {
      srl_tx_next(ctx);
    } else if ((port->CR1 & (USART_CR1_TXEIE | USART_CR1_TCIE)) != 0) {
      srl_cr1_clear(port, USART_CR1_TXEIE | USART_CR1_TCIE);  // the same, on the transmit side
    }
  }
}

uint16_t srl_get_num_bytes_rxed(srl_context_t* ctx) { return ctx->srl_rx_bytes_counter; }

uint8_t* srl_get_rx_buffer(srl_context_t* ctx) { return ctx->srl_rx_buf_pointer; }

void srl_keep_timeout(srl_context_t* ctx) {
  const srl_rx_state_t state = ctx->srl_rx_state;
  const uint32_t limit = ctx->srl_rx_timeout_trigger_value_in_msec;
  if (state != SRL_RX_NOT_CONFIG && ctx->srl_rx_timeout_enable == 1 && ctx->srl_rx_timeout_calc_started == 1 &&
      srl_timed_out(ctx->srl_rx_start_time, limit)) {
    srl_rx_fail(ctx);
  }
  if ((state == SRL_WAITING_TO_RX || state == SRL_RXING) && ctx->srl_rx_timeout_waiting_enable == 1 &&
      srl_timed_out(ctx->srl_rx_waiting_start_time, limit)) {
    srl_rx_fail(ctx);
  }
}

void srl_keep_tx_delay(srl_context_t* ctx) {
  if (ctx == nullptr) {
    return;
  }
  if (ctx->srl_tx_start_time != SRL_TX_DELAY_DISABLED && ctx->srl_tx_state == SRL_TX_WAITING &&
      master_time - ctx->srl_tx_start_time >= SRL_TX_DELAY_IN_MS) {
    srl_tx_begin(ctx);
  }
}

void srl_switch_tx_delay(srl_context_t* ctx, uint8_t disable_enable) {
  if (ctx == nullptr) {
    return;
  }
  ctx->srl_tx_start_time = disable_enable == 1 ? 0 : SRL_TX_DELAY_DISABLED;
}

void srl_switch_timeout(srl_context_t* ctx, uint8_t disable_enable, uint32_t value) {
  if (disable_enable == SRL_TIMEOUT_ENABLE) {
    ctx->srl_rx_timeout_enable = 1;
  } else if (disable_enable == SRL_TIMEOUT_DISABLE) {
    ctx->srl_rx_timeout_enable = 0;
  }
  ctx->srl_rx_timeout_trigger_value_in_msec = value != 0 ? value : SRL_DEFAULT_RX_TIMEOUT_IN_MS;
}

void srl_switch_timeout_for_waiting(srl_context_t* ctx, uint8_t disable_enable) {
  if (disable_enable == SRL_TIMEOUT_ENABLE) {
    ctx->srl_rx_timeout_waiting_enable = 1;
  } else if (disable_enable == SRL_TIMEOUT_DISABLE) {
    ctx->srl_rx_timeout_waiting_enable = 0;
  }
  if (ctx->srl_rx_timeout_trigger_value_in_msec == 0) {
    ctx->srl_rx_timeout_trigger_value_in_msec = SRL_DEFAULT_RX_TIMEOUT_IN_MS;
  }
}
