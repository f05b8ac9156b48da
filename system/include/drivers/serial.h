// Interrupt-driven USART driver: one context per port, receptions framed by
// start/stop bytes, a count, a length field or a callback, and transmissions
// with an optional delay and RS-485 transmit enable.
#pragma once

#include <cstdint>

#include "stm32f100.h"

constexpr uint16_t RX_BUFFER_1_LN = 512;
constexpr uint16_t TX_BUFFER_1_LN = 512;
constexpr uint16_t RX_BUFFER_2_LN = 96;
constexpr uint16_t TX_BUFFER_2_LN = 96;

extern uint8_t srl_usart1_rx_buffer[RX_BUFFER_1_LN];
extern uint8_t srl_usart1_tx_buffer[TX_BUFFER_1_LN];
extern uint8_t srl_usart2_rx_buffer[RX_BUFFER_2_LN];
extern uint8_t srl_usart2_tx_buffer[TX_BUFFER_2_LN];

enum srlRxState : uint8_t {
  SRL_RX_NOT_CONFIG = 0,
  SRL_RX_IDLE = 1,
  SRL_WAITING_TO_RX = 2,
  SRL_RXING = 3,
  SRL_RX_DONE = 4,
  SRL_RX_ERROR = 5,
};
using srl_rx_state_t = srlRxState;

enum srlTxState : uint8_t {
  SRL_TX_NOT_CONFIG = 0,
  SRL_TX_IDLE = 1,
  SRL_TX_WAITING = 2,
  SRL_TXING = 3,
  SRL_TX_ERROR = 4,
};
using srl_tx_state_t = srlTxState;

// Called for every stored byte with the index it was stored at; 1 ends the
// reception.
using srl_rx_termination_callback_t = uint8_t (*)(uint8_t current_data, const uint8_t* rx_buffer,
                                                  uint16_t rx_bytes_counter);
// Called in the port's interrupt for every byte of a stream reception;
// `overrun` is 1 when the bytes that followed this one were lost.
using srl_rx_stream_callback_t = void (*)(uint8_t data, uint8_t overrun);

constexpr uint8_t SRL_OK = 0;
constexpr uint8_t SRL_DATA_TOO_LONG = 1;
constexpr uint8_t SRL_BUSY = 2;
constexpr uint8_t SRL_WRONG_BUFFER_PARAM = 3;
constexpr uint8_t SRL_WRONG_PARAMS_COMBINATION = 4;
constexpr uint8_t SRL_TIMEOUT = 5;
constexpr uint8_t SRL_UNINITIALIZED = 127;

constexpr uint32_t SRL_DEFAULT_RX_TIMEOUT_IN_MS = 400;
constexpr uint32_t SRL_TX_DELAY_IN_MS = 10;
constexpr uint8_t SRL_TIMEOUT_ENABLE = 1;
constexpr uint8_t SRL_TIMEOUT_DISABLE = 0;

// Fields written by the port's interrupt and polled by the loop are volatile;
// each hand-over is one aligned store.
struct srl_context_t {
  USART_TypeDef* port;
  GPIO_TypeDef* te_port;  // RS-485 transmit enable, null if the port has none
  uint16_t te_pin;
  uint8_t* srl_tx_buf_pointer;
  uint8_t* srl_rx_buf_pointer;
  uint16_t srl_rx_buf_ln;
  uint16_t srl_tx_buf_ln;
  volatile uint16_t srl_rx_bytes_counter;
  volatile uint16_t srl_tx_bytes_counter;
  uint16_t srl_rx_bytes_req;
  uint16_t srl_tx_bytes_req;
  uint8_t srl_triggered_start;
  uint8_t srl_triggered_stop;
  uint8_t srl_start_trigger;
  uint8_t srl_stop_trigger;
  volatile uint8_t srl_garbage_storage;
  uint8_t srl_rx_timeout_enable;
  uint8_t srl_rx_timeout_waiting_enable;
  uint8_t srl_rx_timeout_calc_started;
  uint32_t srl_rx_timeout_trigger_value_in_msec;
  uint32_t srl_rx_start_time;
  uint32_t srl_rx_waiting_start_time;
  uint32_t srl_tx_start_time;  // 0xFFFFFFFF: no transmit delay
  volatile srl_rx_state_t srl_rx_state;
  volatile srl_tx_state_t srl_tx_state;
  uint8_t srl_enable_echo;
  // 16 bits wide, so that the default position of a plain reception (one past
  // its end) stays outside the frame for every length the buffer allows.
  uint16_t srl_rx_lenght_param_addres;
  uint8_t srl_rx_lenght_param_modifier;
  srl_rx_termination_callback_t srl_rx_term;
  srl_rx_stream_callback_t srl_rx_stream;  // set: a stream reception, which never ends by itself
  // The port's own transmit buffer from srl_init: the copy mode fills it, and
  // srl_tx_buf_pointer returns to it after a send from a caller's buffer.
  uint8_t* srl_tx_internal_buf_pointer;
  uint16_t srl_tx_internal_buf_ln;
};

void srl_init(srl_context_t* ctx, USART_TypeDef* port, uint8_t* rx_buffer, uint16_t rx_buffer_size,
              uint8_t* tx_buffer, uint16_t tx_buffer_size, uint32_t baudrate, uint8_t stop_bits);
// internal_external 0: copy into the port's buffer (mode 0: a zero-terminated
// string of at most leng bytes, mode 1: leng bytes); 1: send leng bytes from
// `data`, which must stay untouched until the transmission has ended.
[[nodiscard]] uint8_t srl_send_data(srl_context_t* ctx, uint8_t* data, uint8_t mode, uint16_t leng, uint8_t internal_external);
// Sends leng bytes the caller has placed in srl_tx_buf_pointer.
[[nodiscard]] uint8_t srl_start_tx(srl_context_t* ctx, int16_t leng);
// The longest transmission srl_start_tx takes from a transmit buffer of
// `buffer_ln` bytes: it refuses one that fills the buffer.
[[nodiscard]] constexpr uint16_t srl_tx_max_ln(uint16_t buffer_ln) { return static_cast<uint16_t>(buffer_ln - 1); }
// True once the port has nothing in flight (also a port never set up).
[[nodiscard]] bool srl_tx_done(const srl_context_t* ctx);
void srl_wait_for_tx_completion(srl_context_t* ctx);
[[nodiscard]] uint8_t srl_receive_data(srl_context_t* ctx, int num, uint8_t start, uint8_t stop, uint8_t echo, uint8_t len_addr,
                         uint8_t len_modifier);
[[nodiscard]] uint8_t srl_receive_data_with_callback(srl_context_t* ctx, srl_rx_termination_callback_t cbk);
// Arms a reception that hands every byte to `cbk` as it arrives and keeps the
// receiver on; the buffer is the callback's to use.
[[nodiscard]] uint8_t srl_receive_stream(srl_context_t* ctx, srl_rx_stream_callback_t cbk);
void srl_irq_handler(srl_context_t* ctx);
[[nodiscard]] uint16_t srl_get_num_bytes_rxed(srl_context_t* ctx);
[[nodiscard]] uint8_t* srl_get_rx_buffer(srl_context_t* ctx);
// Called by the 10 ms tick.
void srl_keep_timeout(srl_context_t* ctx);
void srl_keep_tx_delay(srl_context_t* ctx);
void srl_switch_tx_delay(srl_context_t* ctx, uint8_t disable_enable);
void srl_switch_timeout(srl_context_t* ctx, uint8_t disable_enable, uint32_t value);
void srl_switch_timeout_for_waiting(srl_context_t* ctx, uint8_t disable_enable);
