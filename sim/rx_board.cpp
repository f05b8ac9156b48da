#include "rx_board.h"

#include "LedConfig.h"
#include "TimerConfig.h"
#include "it_handlers.h"
#include "main.h"
#include "stm32f100.h"
#include "vm/board.h"

void rx_board_start(vm::AudioSource* audio) {
  vm::power_on();
  SystemInit();
  main_clocks_enable();
  main_time_base_start();
  led_init();
  main_modem_init();
  it_handlers_set_priorities();
  main_modem_start();
  vm::board().adc1.connect(ADC_Channel_11, audio);
  TimerConfig();
}
