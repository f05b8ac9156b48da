// Globals of the main program that tie the subsystems together.
#pragma once

#include <cstdint>

#include "aprs/afsk.h"
#include "aprs/ax25.h"
#include "drivers/serial.h"
#include "station_interface.h"  // tx10m

constexpr uint8_t MAIN_OWN_PATH_MAX = 3;

// The wind vane: its frequency at 0 and 360 degrees in percent of full
// scale (UF_MAXIMUM_FREQUENCY), and its polarity.
constexpr uint8_t MAIN_VANE_LOWER_BOUNDARY = 38;
constexpr uint8_t MAIN_VANE_UPPER_BOUNDARY = 100;
constexpr uint8_t MAIN_VANE_POLARITY = 1;

// The port of the Davis console link, the station configuration's _DAVIS_PORT.
enum main_davis_port_t : uint8_t { DAVIS_PORT_NONE = 0, DAVIS_PORT_HOST = 1, DAVIS_PORT_SENSOR_BUS = 2 };
constexpr uint16_t MAIN_OWN_APRS_MSG_SIZE = 160;

// The one modem and the one link-layer context.
extern Afsk main_afsk;
extern AX25Ctx main_ax25;

// Host port (USART1, KISS) and sensor-bus port (USART2, RS-485 Modbus RTU).
extern srl_context_t main_kiss_srl_ctx;
extern srl_context_t* main_kiss_srl_ctx_ptr;
extern srl_context_t main_wx_srl_ctx;
extern srl_context_t* main_wx_srl_ctx_ptr;

extern uint32_t main_target_kiss_baudrate;
extern uint32_t main_target_wx_baudrate;
extern uint8_t main_kiss_enabled;
extern uint8_t main_modbus_rtu_master_enabled;
extern uint8_t main_analog_anemometer_enabled;  // _ANEMOMETER_ANALOGUE: the pulse anemometer and vane
extern uint8_t main_davis_serial_enabled;

extern AX25Call main_own_path[MAIN_OWN_PATH_MAX];
extern uint8_t main_own_path_ln;
extern char main_own_aprs_msg[MAIN_OWN_APRS_MSG_SIZE];
extern uint8_t main_own_aprs_msg_len;

// Ten-minute traffic counters, reported and cleared by the scheduler (tx10m
// is declared with what the modem uses of the station).
extern uint16_t rx10m, digi10m, digidrop10m, kiss10m;
// Frames lost whole on the host link since start-up (never cleared): host
// frames refused for want of room in the host port's receive ring, dropped
// for a byte lost to a receive overrun or because their bytes stopped
// mid-frame (counted by the port's interrupt), for a broken escape (FESC
// then FEND), for another port than 0, or refused as they stand (a command
// the station does not know, a parameter frame without its one byte, data
// that is no AX.25 frame); and heard frames not passed to the host because
// their KISS form is longer than the host port can send.
extern volatile uint16_t kiss_host_no_room, kiss_host_overrun, kiss_host_cut;
extern uint16_t kiss_host_bad_escape, kiss_heard_too_long, kiss_host_other_port, kiss_host_refused;
// Frames heard (decoded and handed on) and digipeated since start-up;
// tx_since_boot is declared with what the modem uses of the station.
extern uint32_t rx_since_boot, digi_since_boot;
extern char after_tx_lock;

// The link-layer hook: installing one makes decoded frames raise
// ax25_new_msg_rx_flag.
void message_callback(struct AX25Msg* msg);

// The decoded frame in the mailbox (ax25_new_msg_rx_flag is 1) to the host,
// once the host port is free, and to the digipeater; the mailbox is free
// again. A repeat it makes pending is sent by the loop.
void main_rx_frame_handle();
// An FX.25 block the receiver collected corrected, and a damaged frame the
// receiver left in the mailbox repaired, where the receive path repairs
// (aprs/afsk_demod.h); either way the frame waits in the mailbox as a frame
// received whole.
void main_rx_repair_poll();
// One turn of a wait that holds up the loop (the scheduler's transmissions
// and pauses, the blocking delays, the digipeater's delay and channel
// waits): the mailbox holds one frame, so a frame waiting there is handed on
// meanwhile if the host port is free, and the next frame heard finds room;
// an FX.25 block collected meanwhile is corrected into it.
void main_busy_wait();

// True while nothing is on the channel for the station: no carrier, no frame
// being received, the modem not transmitting. The sensor exchanges, which
// hold the modem's interrupts off, start only then.
bool main_channel_quiet();

// Latest audio sample of the ADC (a noise source for random delays).
[[nodiscard]] uint16_t main_get_adc_sample();

// Start-up, in the order main runs them; velmora-decode's receive bench and
// the serial test bench run the parts they need through the same functions.
// Clocks of the timers, the GPIO ports and AFIO.
void main_clocks_enable();
// Priority grouping and the 10 ms tick: master_time and the countdowns run.
void main_time_base_start();
// Pins, clocks and contexts of the host port and the RS-485 sensor bus.
void main_serial_ports_init();
// Sensor supplies switched on in their order (about 2.1 s).
void main_sensors_power_up();
// The weather store at its start values, the DHT22 and DS18B20 drivers.
void main_weather_drivers_init();
// The BME280 reset, configured and its calibration read (I2C set up).
void main_bme280_start();
// The independent watchdog, about 13 s, reloaded once.
void main_watchdog_start();
// Reloads the independent watchdog (nothing when the build has none).
void main_watchdog_reload();
// Modem and link layer with no hook (nothing reported yet), radio pins idle.
void main_modem_init();
// The external watchdog's toggle output.
void main_external_watchdog_init();
// The station's own position, as a KISS frame to the host only.
void main_own_position_to_host();
// ADC and DAC running, a fresh modem and the link layer with its hook.
void main_modem_start();
// Open collector conducting, both LEDs off.
void main_outputs_idle();
// Watchdogs handed over to the loop: reload, toggle output in its loop mode
// and inverted once.
void main_watchdogs_enter_loop();
