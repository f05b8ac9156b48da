#include "io.h"

#include "aprs/wx_report.h"
#include "board_pins.h"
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
    // The latest humidity of either sensor, where the scheduler sends the BME280's.
    wx_report_store_to_host(static_cast<uint8_t>(rte_wx_humidity));
  }
  button_inhibit = 1;
}
