/*
 * After one rx_board_start, rx_board_take is polled between runs of virtual time and hands over at
 * most one frame per call.
 */
#include "devices/rx_board.h"

#include "LedConfig.h"
#include "TimerConfig.h"
#include "aprs/ax25.h"
#include "it_handlers.h"
#include "main.h"
#include "stm32f100.h"
#include "formats/tnc2.h"
#include "vm/vm.h"

namespace sim {

void rx_board_start() {
  vm::power_on();
  SystemInit();
  main_clocks_enable();
  main_time_base_start();
  led_init();
  main_modem_init();
  it_handlers_set_priorities();
  main_modem_start();
  TimerConfig();
}

bool rx_board_take(std::string& tnc2) {
  main_rx_repair_poll();
  if (ax25_new_msg_rx_flag != 1) {
    return false;
  }
  // Formatted before the flag is cleared, while the mailbox still belongs to this frame.
  tnc2 = tnc2_format(ax25_rxed_frame);
  main_ax25.dcd = false;
  ax25_new_msg_rx_flag = 0;
  return true;
}

}  // namespace sim
