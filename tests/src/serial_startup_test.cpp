// Start-up brings both serial ports up with their line settings, the sensor
// bus with its transmit delay and RS-485 enable, and the tick keeps them.
#include <gtest/gtest.h>

#include "support/station_startup.h"
#include "drivers/serial.h"
#include "main.h"
#include "support/board_pin_probe.h"
#include "vm/board.h"
#include "vm/runner.h"
#include "vm/usart.h"

namespace {

TEST(SerialStartup, BothPortsAreReadyAfterStartUp) {
  run_through_startup();
  ASSERT_FALSE(vm::Station::get().reset_happened());
  EXPECT_EQ(main_kiss_srl_ctx_ptr, &main_kiss_srl_ctx);
  EXPECT_EQ(main_wx_srl_ctx_ptr, &main_wx_srl_ctx);

  EXPECT_EQ(main_kiss_srl_ctx.port, USART1);
  EXPECT_EQ(main_kiss_srl_ctx.srl_rx_buf_ln, RX_BUFFER_1_LN);
  EXPECT_EQ(main_kiss_srl_ctx.te_port, nullptr);
  EXPECT_EQ(main_kiss_srl_ctx.srl_tx_start_time, 0xFFFFFFFFu) << "the host port sends at once";
  EXPECT_EQ(main_wx_srl_ctx.port, USART2);
  EXPECT_EQ(main_wx_srl_ctx.srl_rx_buf_ln, RX_BUFFER_2_LN);
  EXPECT_EQ(main_wx_srl_ctx.te_port, board_gpio(board_pins[BOARD_RS485_TE]));
  EXPECT_EQ(main_wx_srl_ctx.te_pin, board_pin_mask(board_pins[BOARD_RS485_TE]));
  EXPECT_NE(main_wx_srl_ctx.srl_tx_start_time, 0xFFFFFFFFu) << "the sensor bus waits a tick";

  // 9600 baud, 8N1 on the host port and 8N2 on the sensor bus.
  EXPECT_EQ(vm::usart1().char_time(), vm::CORE_HZ * 10 / 9600);
  EXPECT_EQ(vm::usart2().char_time(), vm::CORE_HZ * 11 / 9600);
  EXPECT_TRUE(vm::is_enabled(USART1_IRQn));
  EXPECT_TRUE(vm::is_enabled(USART2_IRQn));
  EXPECT_FALSE(board_pin_shows_active(BOARD_RS485_TE)) << "the RS-485 driver is off while nothing is sent";
  vm::Station::get().run_for(vm::ms(100));  // the own position to the host leaves
  EXPECT_EQ(main_kiss_srl_ctx.srl_tx_state, SRL_TX_IDLE);
  EXPECT_EQ(main_wx_srl_ctx.srl_tx_state, SRL_TX_IDLE);
}

}  // namespace
