// Test bench for the serial ports: both ports brought up as start-up does,
// with the 10 ms tick and the interrupt priorities of the station.
#pragma once

#include <cstring>

#include "drivers/serial.h"
#include "it_handlers.h"
#include "main.h"
#include "vm/board.h"

inline void serial_bench_bring_up() {
  vm::power_on();
  SystemInit();
  main_clocks_enable();
  main_time_base_start();
  it_handlers_set_priorities();
  main_serial_ports_init();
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
      (void)srl_start_tx(ctx, static_cast<int16_t>(n));
      ++frames_;
      arm();
    } else if (ctx->srl_rx_state == SRL_RX_ERROR) {
      arm();
    }
  }
  int frames() const { return frames_; }

 private:
  static void arm() { (void)srl_receive_data(main_kiss_srl_ctx_ptr, 300, FEND, FEND, 0, 0, 0); }
  int frames_ = 0;
};
