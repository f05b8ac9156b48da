#include "io.h"

#include "aprs/wx_report.h"
#include "drivers/serial.h"
#include "main.h"
#include "rte_wx.h"
#include "wait_hook.h"

uint8_t button_inhibit = 0;

void io_oc_init() {
  GPIO_InitTypeDef init{};
  init.GPIO_Pin = GPIO_Pin_11;
  init.GPIO_Mode = GPIO_Mode_Out_PP;
  init.GPIO_Speed = GPIO_Speed_50MHz;
  GPIO_Init(GPIOA, &init);
}

void io_oc_output_low() { GPIO_SetBits(GPIOA, GPIO_Pin_11); }

void button_held() {
  if (!main_afsk.sending && button_inhibit == 0) {
    while (main_ax25.dcd) {
      platform_wait();
    }
    srl_wait_for_tx_completion(main_kiss_srl_ctx_ptr);
    int ln = 0;
    // The latest humidity of either sensor, where the scheduler sends the BME280's.
    SendWXFrameToBuffer(rte_wx_average_windspeed, rte_wx_max_windspeed,
                        static_cast<uint16_t>(rte_wx_average_winddirection), rte_wx_temperature_average_dallas_valid,
                        rte_wx_pressure_valid, static_cast<uint8_t>(rte_wx_humidity), srl_usart1_tx_buffer,
                        TX_BUFFER_1_LN, &ln);
    srl_start_tx(main_kiss_srl_ctx_ptr, static_cast<int16_t>(ln));
  }
  button_inhibit = 1;
}
