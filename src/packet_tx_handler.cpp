// Schedule of the station's own reports.
#include "packet_tx_handler.h"

#include "aprs/beacon.h"
#include "aprs/wx_report.h"
#include "io.h"
#include "main.h"
#include "rte_wx.h"

uint8_t packet_tx_beacon_counter = 0;
uint8_t packet_tx_meteo_counter = 0;
uint8_t packet_tx_meteo_kiss_counter = 0;
uint8_t packet_tx_telemetry_counter = 0;
uint8_t packet_tx_telemetry_descr_counter = PACKET_TX_TELEMETRY_DESCR_START;

dallas_qf_t packet_tx_dallas_qf() {
  if (rte_wx_error_dallas_qf == DALLAS_QF_UNKNOWN) {
    const dallas_qf_t reported = rte_wx_current_dallas_qf;
    rte_wx_current_dallas_qf = DALLAS_QF_UNKNOWN;
    return reported;
  }
  const bool was_read = rte_wx_current_dallas_qf == DALLAS_QF_FULL || rte_wx_current_dallas_qf == DALLAS_QF_DEGRADATED;
  rte_wx_current_dallas_qf = DALLAS_QF_UNKNOWN;
  rte_wx_error_dallas_qf = DALLAS_QF_UNKNOWN;
  return was_read ? DALLAS_QF_DEGRADATED : DALLAS_QF_NOT_AVALIABLE;
}

humidity_qf_t packet_tx_humidity_qf(bme280_qf_t bme280_qf, dht22QF dht22_qf) {
  switch (bme280_qf) {
    case BME280_QF_FULL:
    case BME280_QF_PRESSURE_DEGRADED:
      return HUMIDITY_QF_FULL;
    case BME280_QF_NOT_AVAILABLE:
      return HUMIDITY_QF_NOT_AVALIABLE;
    case BME280_QF_HUMIDITY_DEGRADED:
    case BME280_QF_GEN_DEGRADED:
      return HUMIDITY_QF_DEGRADATED;
    case BME280_QF_UKNOWN:
      // No BME280 reading: the DHT22 speaks for the humidity.
      switch (dht22_qf) {
        case DHT22_QF_FULL:
          return HUMIDITY_QF_FULL;
        case DHT22_QF_DEGRADATED:
          return HUMIDITY_QF_DEGRADATED;
        case DHT22_QF_UNAVALIABLE:
          return HUMIDITY_QF_NOT_AVALIABLE;
        case DHT22_QF_UNKNOWN:
          break;
      }
      return HUMIDITY_QF_UNKNOWN;
  }
  return HUMIDITY_QF_UNKNOWN;
}

wind_qf_t packet_tx_wind_qf(analog_wind_qf_t wind_qf) {
  switch (wind_qf) {
    case AN_WIND_QF_FULL:
      return WIND_QF_FULL;
    case AN_WIND_QF_DEGRADED_DEBOUNCE:
    case AN_WIND_QF_DEGRADED_SLEW:
    case AN_WIND_QF_DEGRADED:
      return WIND_QF_DEGRADATED;
    case AN_WIND_QF_NOT_AVALIABLE:
      return WIND_QF_NOT_AVALIABLE;
    case AN_WIND_QF_UNKNOWN:
      break;
  }
  return WIND_QF_UNKNOWN;
}

// The watchdog is reloaded as the run starts and after each report has left
// the modem: one run can block the loop for about 7 s (definitions and
// status), more than the watchdog allows after a reload two seconds old when
// the chip's internal oscillator runs fast (8.7 s at 60 kHz). Each report
// still has to finish inside the period.
void packet_tx_handler() {
  main_watchdog_reload();
  ++packet_tx_beacon_counter;
  ++packet_tx_meteo_counter;
  ++packet_tx_meteo_kiss_counter;
  ++packet_tx_telemetry_counter;
  ++packet_tx_telemetry_descr_counter;

  if (packet_tx_beacon_counter >= packet_tx_beacon_interval) {
    beacon_send_own();
    beacon_wait_for_tx_end();
    main_watchdog_reload();
    packet_tx_beacon_counter = 0;
  }

  if (packet_tx_meteo_counter >= packet_tx_meteo_interval) {
    SendWXFrame(rte_wx_average_windspeed, rte_wx_max_windspeed, static_cast<uint16_t>(rte_wx_average_winddirection),
                rte_wx_temperature_average_dallas_valid, rte_wx_pressure_valid,
                static_cast<uint8_t>(rte_wx_humidity_valid));
    beacon_wait_for_tx_end();
    main_watchdog_reload();
#if defined(EXTERNAL_WATCHDOG)
    io_pa12_invert();  // also when the report was skipped
#endif
    packet_tx_meteo_counter = 0;
  }

  // To the host whether or not KISS forwarding is enabled.
  if (packet_tx_meteo_kiss_counter >= packet_tx_meteo_kiss_interval) {
    wx_report_store_to_host(static_cast<uint8_t>(rte_wx_humidity_valid));
    packet_tx_meteo_kiss_counter = 0;
  }

  if (packet_tx_telemetry_counter >= packet_tx_telemetry_interval) {
    const dallas_qf_t dallas_qf = packet_tx_dallas_qf();
    const humidity_qf_t humidity_qf = packet_tx_humidity_qf(rte_wx_bme280_qf, rte_wx_dht_valid.qf);
    const wind_qf_t wind_qf = packet_tx_wind_qf(rte_wx_wind_qf);
    // The temperature channel is the BME280's; the quality bits are the DS18B20's.
    telemetry_send_values(rx10m, tx10m, digi10m, kiss10m, rte_wx_temperature_ms_valid, dallas_qf, PRESSURE_QF_UNKNOWN,
                          humidity_qf, wind_qf);
    beacon_wait_for_tx_end();
    main_watchdog_reload();
    packet_tx_telemetry_counter = 0;
    rx10m = 0;
    tx10m = 0;
    digi10m = 0;
    kiss10m = 0;
    rte_wx_tx20_excessive_slew_rate = 0;
  }

  if (packet_tx_telemetry_descr_counter >= packet_tx_telemetry_descr_interval) {
    telemetry_send_chns_description();
    beacon_wait_for_tx_end();
    main_watchdog_reload();
    telemetry_send_status();
    beacon_wait_for_tx_end();
    main_watchdog_reload();
    packet_tx_telemetry_descr_counter = 0;
  }
}
