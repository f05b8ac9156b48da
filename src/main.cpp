// Start-up sequence and the main super-loop.
#include "main.h"

#include <atomic>
#include <cstring>

#include "KissCommunication.h"
#include "LedConfig.h"
#include "PathConfig.h"
#include "TimerConfig.h"
#include "aprs/afsk.h"
#include "aprs/afsk_demod.h"
#include "aprs/audio_io.h"
#include "aprs/ax25_encoder.h"
#include "aprs/beacon.h"
#include "aprs/ax25.h"
#include "aprs/ax25_repair.h"
#include "aprs/digi.h"
#include "board_pins.h"
#include "channel_access.h"
#include "davis_vantage/davis.h"
#include "delay.h"
#include "drivers/_dht22.h"
#include "drivers/analog_anemometer.h"
#include "drivers/bme280.h"
#include "drivers/dallas.h"
#include "drivers/gpio_conf.h"
#include "drivers/i2c.h"
#include "fx25/fx25_rx.h"
#include "io.h"
#include "irq_priorities.h"
#include "it_handlers.h"
#include "kiss_hardware.h"
#include "packet_tx_handler.h"
#include "rte_main.h"
#include "rte_wx.h"
#include "station_config.h"
#include "stm32f100.h"
#include "wx_handler.h"

Afsk main_afsk;
AX25Ctx main_ax25;
srl_context_t main_kiss_srl_ctx;
srl_context_t* main_kiss_srl_ctx_ptr = nullptr;
srl_context_t main_wx_srl_ctx;
srl_context_t* main_wx_srl_ctx_ptr = nullptr;

uint32_t main_target_kiss_baudrate = _SERIAL_BAUDRATE;
uint32_t main_target_wx_baudrate = _RTU_SLAVE_SPEED;
uint8_t main_kiss_enabled = _DAVIS_PORT == DAVIS_PORT_HOST ? 0 : 1;  // the console takes the host port
uint8_t main_modbus_rtu_master_enabled = 0;
uint8_t main_analog_anemometer_enabled = 0;
uint8_t main_davis_serial_enabled = 0;

AX25Call main_own_path[MAIN_OWN_PATH_MAX];
uint8_t main_own_path_ln = 0;
char main_own_aprs_msg[MAIN_OWN_APRS_MSG_SIZE];
uint8_t main_own_aprs_msg_len = 0;

uint16_t rx10m = 0, tx10m = 0, digi10m = 0, digidrop10m = 0, kiss10m = 0;
volatile uint16_t kiss_host_no_room = 0, kiss_host_overrun = 0, kiss_host_cut = 0;
uint16_t kiss_host_bad_escape = 0, kiss_heard_too_long = 0, kiss_host_other_port = 0, kiss_host_refused = 0;
uint32_t rx_since_boot = 0, tx_since_boot = 0, digi_since_boot = 0;
char after_tx_lock = 0;

namespace {

constexpr uint16_t IWDG_RELOAD_MAX = 0xFFF;  // 4096 x 128 / 40 kHz: about 13.1 s

constexpr int32_t SCHEDULE_PERIOD_MS = 60000;
constexpr int32_t ONE_SECOND_MS = 1000;
constexpr int32_t TWO_SECONDS_MS = 2000;
constexpr int32_t TEN_SECONDS_MS = 10000;

constexpr const board_pin_t& RS485_TE = board_pin(BOARD_RS485_TE);
constexpr const board_pin_t& WATCHDOG_TOGGLE = board_pin(BOARD_WATCHDOG_TOGGLE);

// A countdown below one tick has run out; one that a long block drove far
// below zero still runs its group only once.
bool run_out(volatile int32_t& countdown) { return countdown < SYSTICK_TICKS_PERIOD; }

}  // namespace

void message_callback(struct AX25Msg* msg) { (void)msg; }

void main_rx_frame_handle() {
  // The receiver leaves the mailbox alone while the flag is set, so the
  // frame stays whole until it is cleared here.
  std::atomic_signal_fence(std::memory_order_acquire);
  srl_wait_for_tx_completion(main_kiss_srl_ctx_ptr);
  std::memset(srl_usart1_tx_buffer, 0, sizeof srl_usart1_tx_buffer);
  if (main_kiss_enabled == 1) {
    // Built no longer than the port sends in one transmission.
    const int32_t n = SendKISSToHost(ax25_rxed_frame.raw_data, static_cast<uint16_t>(ax25_rxed_frame.raw_msg_len - 2),
                                     srl_usart1_tx_buffer, srl_tx_max_ln(TX_BUFFER_1_LN));
    if (n > 0) {
      // Idle after the wait, and built to the length the port sends.
      (void)srl_start_tx(main_kiss_srl_ctx_ptr, static_cast<int16_t>(n));
    } else {
      ++kiss_heard_too_long;
    }
  }
  kiss_hw_frame_heard();
  main_ax25.dcd = false;
  (void)digi_check_with_viscous(&ax25_rxed_frame);  // always 0
  // What it decided is carried out by digi_send_pending and digi_pool_viscous.
  (void)digi_process(&ax25_rxed_frame);
  std::atomic_signal_fence(std::memory_order_release);  // done with the record before the receiver may refill it
  ax25_new_msg_rx_flag = 0;
  ++rx10m;
  ++rx_since_boot;
}

void main_rx_repair_poll() {
  fx25_rx_poll(&main_ax25);
  if constexpr (afsk_demod_repairs<_AFSK_DEMOD>) {
    ax25_repair_poll(&main_ax25);
  }
}

void main_busy_wait() {
  // An FX.25 block holds the mailbox until it is corrected, so it is
  // corrected here too (the decoder works in the mailbox, on little stack).
  // A damaged frame waits for the loop's repair: the waits run deep in the
  // stack already, and a frame received whole takes the mailbox from it.
  fx25_rx_poll(&main_ax25);
  // Only with the host port free: a wait here must not wait on anything else.
  if (ax25_new_msg_rx_flag == 1 && srl_tx_done(main_kiss_srl_ctx_ptr)) {
    main_rx_frame_handle();
  }
  platform_wait();
}

bool main_channel_quiet() {
  // The channel access's carrier and frame, and in frame from the first
  // flag of a preamble on, which the receiver may see a few bits before the
  // carrier rises.
  return !main_afsk.sending && !channel_busy() && !main_afsk.hdlc.rxstart;
}

uint16_t main_get_adc_sample() { return static_cast<uint16_t>(ADC1->DR); }

void main_clocks_enable() {
  RCC->APB1ENR |= RCC_APB1ENR_TIM2EN | RCC_APB1ENR_TIM3EN | RCC_APB1ENR_TIM4EN | RCC_APB1ENR_TIM7EN;
  RCC->APB2ENR |= RCC_APB2ENR_AFIOEN | RCC_APB2ENR_IOPAEN | RCC_APB2ENR_IOPBEN | RCC_APB2ENR_IOPCEN |
                  RCC_APB2ENR_IOPDEN | RCC_APB2ENR_TIM1EN;
}

void main_time_base_start() {
  // Four bits of pre-emption priority, no sub-priority: the priority table's
  // numbers are pre-emption levels.
  NVIC_PriorityGroupConfig(NVIC_PriorityGroup_4);
  SysTick_CLKSourceConfig(SysTick_CLKSource_HCLK);
  // Refused only for a reload above 24 bits; 10 ms of the core clock is far below.
  (void)SysTick_Config(SystemCoreClock / SYSTICK_TICKS_PER_SECONDS);
  NVIC_SetPriority(SysTick_IRQn, it_priority(SysTick_IRQn));
}

void main_serial_ports_init() {
  // The RS-485 driver starts in receive, before the port can send anything.
  board_pin_configure(board_pin(BOARD_HOST_RX));
  board_pin_configure(board_pin(BOARD_HOST_TX));
  board_pin_configure(board_pin(BOARD_BUS_RX));
  board_pin_configure(board_pin(BOARD_BUS_TX));
  board_pin_configure(RS485_TE);
  board_pin_write(RS485_TE, false);

  RCC->APB2ENR |= RCC_APB2ENR_USART1EN;
  RCC->APB1ENR |= RCC_APB1ENR_USART2EN;

  main_kiss_srl_ctx_ptr = &main_kiss_srl_ctx;
  main_wx_srl_ctx_ptr = &main_wx_srl_ctx;
  main_target_kiss_baudrate = _SERIAL_BAUDRATE;
  main_target_wx_baudrate = _RTU_SLAVE_SPEED;

  (void)rtu_serial_init(&rte_wx_rtu_pool_queue);  // always MODBUS_RET_UNINITIALIZED

  srl_init(main_kiss_srl_ctx_ptr, USART1, srl_usart1_rx_buffer, RX_BUFFER_1_LN, srl_usart1_tx_buffer,
           TX_BUFFER_1_LN, main_target_kiss_baudrate, 1);
  srl_init(main_wx_srl_ctx_ptr, USART2, srl_usart2_rx_buffer, RX_BUFFER_2_LN, srl_usart2_tx_buffer,
           TX_BUFFER_2_LN, main_target_wx_baudrate, _RTU_SLAVE_STOP_BITS);

  // Every sensor-bus transmission waits one tick, giving the RS-485 driver time to turn on.
  srl_switch_tx_delay(main_wx_srl_ctx_ptr, 1);

#if defined(_MODBUS_RTU)
  main_modbus_rtu_master_enabled = 1;
  (void)rtu_serial_start();  // always MODBUS_RET_UNINITIALIZED
#endif

  // After srl_init, which clears it.
  main_wx_srl_ctx.te_pin = board_pin_mask(RS485_TE);
  main_wx_srl_ctx.te_port = board_gpio(RS485_TE);

  if constexpr (_DAVIS_PORT != DAVIS_PORT_NONE) {
    main_davis_serial_enabled =
        davis_init(_DAVIS_PORT == DAVIS_PORT_HOST ? main_kiss_srl_ctx_ptr : main_wx_srl_ctx_ptr) == DAVIS_OK ? 1 : 0;
  }
}

void main_watchdog_start() {
#if defined(INTERNAL_WATCHDOG)
  // Frozen while a debugger halts the core.
  IWDG_WriteAccessCmd(IWDG_WriteAccess_Enable);
  IWDG_SetPrescaler(IWDG_Prescaler_128);
  IWDG_SetReload(IWDG_RELOAD_MAX);
  IWDG_Enable();
  DBGMCU_Config(DBGMCU_IWDG_STOP, ENABLE);
#endif
  main_watchdog_reload();
}

void main_watchdog_reload() {
#if defined(INTERNAL_WATCHDOG)
  IWDG_ReloadCounter();
#endif
}

void main_modem_init() {
  // No hook yet: the link layer decodes but reports no frame.
  AFSK_Init(&main_afsk);
  ax25_init(&main_ax25, &main_afsk, false, nullptr);
  DA_Init();
}

void main_external_watchdog_init() {
#if defined(EXTERNAL_WATCHDOG)
  // The fast output stage until the loop runs; the loop's mode is the table's.
  Configure_GPIO(board_gpio(WATCHDOG_TOGGLE), WATCHDOG_TOGGLE.pin, GPPP_OUTPUT_50MHZ);
#endif
}

void main_sensors_power_up() {
  wx_pwr_init();
  wx_pwr_periodic_handle();
}

void main_weather_drivers_init() {
  // The weather store at its start values before the sensor drivers, which
  // fill it, are set up.
  rte_wx_init();
  dht22_init();
  constexpr const board_pin_t& ONEWIRE = board_pin(BOARD_ONEWIRE_OUT);
  dallas_init(board_gpio(ONEWIRE), board_pin_mask(ONEWIRE), ONEWIRE.pin, &rte_wx_dallas_average);
#if defined(_ANEMOMETER_ANALOGUE)
  main_analog_anemometer_enabled = 1;
  analog_anemometer_init(_ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED, MAIN_VANE_LOWER_BOUNDARY,
                         MAIN_VANE_UPPER_BOUNDARY, MAIN_VANE_POLARITY);
#endif
}

void main_bme280_start() {
  // A sensor not found here is reported unavailable from then on (set-up
  // and calibration refuse to run).
  // What they find is kept in bme280_sensor_avaliable and the quality factor.
  (void)bme280_reset(&rte_wx_bme280_qf);
  (void)bme280_setup();
  (void)bme280_read_calibration(bme280_calibration_data);
}

void main_own_position_to_host() {
  main_own_aprs_msg_len = beacon_format_own_text(main_own_aprs_msg, sizeof main_own_aprs_msg);
  const uint16_t ln = ax25_sendVia_toBuffer(main_own_path, main_own_path_ln, main_own_aprs_msg,
                                            main_own_aprs_msg_len, srl_usart1_tx_buffer, TX_BUFFER_1_LN);
  srl_wait_for_tx_completion(main_kiss_srl_ctx_ptr);
  // Idle after the wait, and the position frame is far shorter than the buffer.
  (void)srl_start_tx(main_kiss_srl_ctx_ptr, static_cast<int16_t>(ln));
}

void main_modem_start() {
  AFSK_Init(&main_afsk);
  ADCStartConfig();
  DACStartConfig();
  AFSK_Init(&main_afsk);
  it_handlers_sampling_reset();
  ax25_init(&main_ax25, &main_afsk, false, message_callback);
  main_ax25.repair = afsk_demod_repairs<_AFSK_DEMOD>;
}

void main_outputs_idle() {
  io_oc_output_low();
  led_control_led1_upper(false);
  led_control_led2_bottom(false);
}

void main_watchdogs_enter_loop() {
  main_watchdog_reload();
#if defined(EXTERNAL_WATCHDOG)
  board_pin_configure(WATCHDOG_TOGGLE);
  io_pa12_invert();
#endif
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;

  main_clocks_enable();
  std::memset(main_own_aprs_msg, 0, 128);

  // The tick comes first: every later step that waits (sensor power, the
  // host port, the ADC calibration) measures its time on master_time.
  main_time_base_start();

  // Before anything else can fault, so the record holds the last run's fault.
  rte_main_reboot_req = 0;
  rte_main_boot_record();

  delay_set(_DELAY_BASE, 0);

  // The sensors powered (about 2.1 s), before the watchdog is armed.
  main_sensors_power_up();

  main_serial_ports_init();
  main_own_path_ln = ConfigPath(main_own_path);

  // Armed before the drivers: a set-up that hangs ends in a reset.
  main_watchdog_start();

  i2cConfigure();
  // Both LEDs lit until start-up has finished.
  led_init();
  io_oc_init();

  main_modem_init();
  main_external_watchdog_init();

  main_weather_drivers_init();

  // After every driver set-up, some of which give their line a provisional
  // priority of their own.
  it_handlers_set_priorities();

  // With the I2C interrupts at their final priorities.
  main_bme280_start();

  // Before the link layer gets its hook, so the host hears the station's own
  // position before any decoded frame.
  main_own_position_to_host();

  // Decoded frames are reported from here on.
  main_modem_start();

  // The first measurements, so the store holds them before the first report
  // (the DS18B20's and the DHT22's exchanges come on the loop's first passes).
  wx_get_all_measurements();

  // The first reception drops whatever the host sent before it. A Davis
  // console on the host port has the port to itself.
  if (main_kiss_enabled == 1) {
    kiss_host_rx_arm(main_kiss_srl_ctx_ptr);
  }

  main_outputs_idle();

  // Sampling starts last, once everything it hands frames to is ready.
  TimerConfig();

  main_watchdogs_enter_loop();

  // A button held through start-up counts as a press.
  button_inhibit = 0;

  while (rte_main_reboot_req != 1) {
    platform_wait();  // one pass of the loop is a wait point of the virtual board

    // The sensor exchanges first: a pass that finds the transmitter idle
    // runs the one that is due before a host frame or a repeat keys it again.
    wx_pool_sensors();

    // Weather to the host on a press of the button.
    button_weather_to_host();

    // Decoded frame, or an FX.25 block corrected or a damaged frame
    // repaired; a repeat it made pending goes on air, as does one that a
    // frame handed on during a wait made pending.
    main_rx_repair_poll();
    if (ax25_new_msg_rx_flag == 1) {
      main_rx_frame_handle();
    }
    digi_send_pending();

    // Host frames: the port receives them into its ring all the time; the
    // oldest goes on air once the modem is free, without a wait here.
    if (main_kiss_enabled == 1 && kiss_host_rx_poll(&main_ax25, &main_afsk)) {
      ++kiss10m;
    }

    // Host receive error: the reception starts afresh.
    if (main_kiss_srl_ctx.srl_rx_state == SRL_RX_ERROR && main_kiss_enabled == 1) {
      kiss_host_rx_arm(main_kiss_srl_ctx_ptr);
    }

    // Davis console.
    if (main_davis_serial_enabled == 1) {
      // Busy or done, they are polled again on the next pass.
      (void)davis_loop_packet_pooler(&rte_wx_davis_loop_packet_avaliable);
      (void)davis_rxcheck_packet_pooler();
    }

    // Modbus.
    if (main_modbus_rtu_master_enabled == 1) {
      // The engine keeps its own state and the blocks their results.
      (void)rtu_serial_pool(&rte_wx_rtu_pool_queue, main_wx_srl_ctx_ptr);
    }

    // Sensor period.
    if (run_out(main_wx_sensors_pool_timer)) {
      if (main_modbus_rtu_master_enabled == 1) {
        (void)rtu_serial_start();  // always MODBUS_RET_UNINITIALIZED
      }
      wx_get_all_measurements();
      if (main_davis_serial_enabled == 1) {
        (void)davis_trigger_rxcheck_packet();  // always DAVIS_OK
      }
      main_wx_sensors_pool_timer = WX_SENSORS_PERIOD_MS;
    }

    // Transmission schedule.
    if (run_out(main_packet_tx_pool_timer)) {
      packet_tx_handler();
      main_packet_tx_pool_timer = SCHEDULE_PERIOD_MS;
    }

    // One second.
    if (run_out(main_one_second_pool_timer)) {
      (void)digi_pool_viscous();  // whether it sent the held frame
      if (main_analog_anemometer_enabled == 1) {
        (void)analog_anemometer_direction_handler();  // kept in rte_wx_winddirection_last
      }
      main_one_second_pool_timer = ONE_SECOND_MS;
    }

    // Two seconds: the watchdog reload of the running loop (the scheduler
    // also reloads it between the reports of a long run).
    if (run_out(main_two_second_pool_timer)) {
      wx_pwr_periodic_handle();
      main_watchdog_reload();
      main_two_second_pool_timer = TWO_SECONDS_MS;
    }

    // Ten seconds.
    if (run_out(main_ten_second_pool_timer)) {
      wx_pool_anemometer();
      if (main_davis_serial_enabled == 1) {
        // The answer is in the console's port's buffer, whichever port that is.
        if (rte_wx_davis_loop_packet_avaliable == 1) {
          // A damaged answer leaves the last content as it was.
          (void)davis_parsers_loop(srl_get_rx_buffer(davis_serial_context),
                                   srl_get_num_bytes_rxed(davis_serial_context), &rte_wx_davis_loop_content);
        }
        (void)davis_trigger_loop_packet();  // always DAVIS_OK
      }
      main_ten_second_pool_timer = TEN_SECONDS_MS;
    }
  }

  NVIC_SystemReset();
}
