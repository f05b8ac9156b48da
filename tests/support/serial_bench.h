// Test bench for the serial ports: both ports brought up as start-up does,
// with the 10 ms tick and the interrupt priorities of the station.
#pragma once

#include <cstring>

#include "drivers/gpio_conf.h"
#include "drivers/serial.h"
#include "it_handlers.h"
#include "main.h"
#include "station_config.h"
#include "vm/board.h"

inline void serial_bench_bring_up() {
  vm::power_on();
  SystemInit();
  RCC->APB2ENR |= RCC_APB2ENR_IOPAEN | RCC_APB2ENR_AFIOEN | RCC_APB2ENR_USART1EN;
  RCC->APB1ENR |= RCC_APB1ENR_USART2EN;
  NVIC_PriorityGroupConfig(NVIC_PriorityGroup_4);
  SysTick_Config(SystemCoreClock / SYSTICK_TICKS_PER_SECONDS);
  NVIC_SetPriority(SysTick_IRQn, 5);
  it_handlers_set_priorities();
  Configure_GPIO(GPIOA, 9, AFPP_OUTPUT_2MHZ);
  Configure_GPIO(GPIOA, 2, AFPP_OUTPUT_2MHZ);
  Configure_GPIO(GPIOA, 8, GPPP_OUTPUT_2MHZ);
  GPIO_ResetBits(GPIOA, GPIO_Pin_8);

  main_kiss_srl_ctx_ptr = &main_kiss_srl_ctx;
  main_wx_srl_ctx_ptr = &main_wx_srl_ctx;
  srl_init(main_kiss_srl_ctx_ptr, USART1, srl_usart1_rx_buffer, RX_BUFFER_1_LN, srl_usart1_tx_buffer,
           TX_BUFFER_1_LN, _SERIAL_BAUDRATE, 1);
  srl_init(main_wx_srl_ctx_ptr, USART2, srl_usart2_rx_buffer, RX_BUFFER_2_LN, srl_usart2_tx_buffer,
           TX_BUFFER_2_LN, _RTU_SLAVE_SPEED, _RTU_SLAVE_STOP_BITS);
  srl_switch_tx_delay(main_wx_srl_ctx_ptr, 1);
  main_wx_srl_ctx.te_pin = GPIO_Pin_8;
  main_wx_srl_ctx.te_port = GPIOA;
}

// Firmware side of the host link tests: every frame from FEND to FEND that
// the host port receives is sent back unchanged.
class SerialHostEcho {
 public:
  static constexpr uint8_t FEND = 0xC0;
  // Once the ports are up.
  void start() { arm(); }
  // One pass of a main loop.
  void step() {
    srl_context_t* const ctx = main_kiss_srl_ctx_ptr;
    if (ctx->srl_rx_state == SRL_RX_DONE && ctx->srl_tx_state == SRL_TX_IDLE) {
      const uint16_t n = srl_get_num_bytes_rxed(ctx);
      std::memcpy(srl_usart1_tx_buffer, srl_get_rx_buffer(ctx), n);
      srl_start_tx(ctx, static_cast<int16_t>(n));
      ++frames_;
      arm();
    } else if (ctx->srl_rx_state == SRL_RX_ERROR) {
      arm();
    }
  }
  int frames() const { return frames_; }

 private:
  static void arm() { srl_receive_data(main_kiss_srl_ctx_ptr, 300, FEND, FEND, 0, 0, 0); }
  int frames_ = 0;
};
