#include "devices/rx_board.h"

#include "LedConfig.h"
#include "TimerConfig.h"
#include "it_handlers.h"
#include "main.h"
#include "stm32f100.h"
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

}  // namespace sim
