#include "io.h"

#include "aprs/wx_report.h"
#include "board_pins.h"
#include "drivers/serial.h"
#include "main.h"
#include "rte_wx.h"
#include "wait_hook.h"

uint8_t button_inhibit = 0;

void io_oc_init() { board_pin_configure(board_pin(BOARD_OPEN_COLLECTOR)); }

void io_oc_output_low() { board_pin_write(board_pin(BOARD_OPEN_COLLECTOR), true); }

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
