/*
 * Brings up the receive path by calling the firmware's own start-up functions in sequence after a
 * virtual power-on.
 */
#include "rx_board.h"

#include "LedConfig.h"
#include "TimerConfig.h"
#include "aprs/afsk.h"
#include "aprs/audio_io.h"
#include "aprs/ax25.h"
#include "it_handlers.h"
#include "main.h"
#include "station_config.h"
#include "stm32f100.h"
#include "vm/vm.h"

namespace sim {

void rx_board_start() {
  vm::power_on();
  SystemInit();
  RCC->APB1ENR |= RCC_APB1ENR_TIM7EN;
  RCC->APB2ENR |= RCC_APB2ENR_AFIOEN | RCC_APB2ENR_IOPAEN | RCC_APB2ENR_IOPCEN;
  // All four priority bits go to preemption, none to subpriority; the grouping is set before the
  // handlers' priorities.
  NVIC_PriorityGroupConfig(NVIC_PriorityGroup_4);
  SysTick_CLKSourceConfig(SysTick_CLKSource_HCLK);
  SysTick_Config(SystemCoreClock / SYSTICK_TICKS_PER_SECONDS);
  led_init();
  DA_Init();
  it_handlers_set_priorities();
  AFSK_Init(&main_afsk);
  ADCStartConfig();
  AFSK_Init(&main_afsk);
  ax25_init(&main_ax25, &main_afsk, false, message_callback);
  // Sampling starts last, once the modem and link layer are initialised.
  TimerConfig();
}

}  // namespace sim
