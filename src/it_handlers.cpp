// Time base (SysTick every 10 ms) and interrupt routing.
#include "it_handlers.h"

#include "LedConfig.h"
#include "aprs/afsk_carrier.h"
#include "aprs/afsk_demod.h"
#include "aprs/afsk_modulator.h"
#include "aprs/ax25.h"
#include "channel_access.h"
#include "delay.h"
#include "drivers/_dht22.h"
#include "drivers/analog_anemometer.h"
#include "drivers/i2c.h"
#include "drivers/serial.h"
#include "fx25/fx25_rx.h"
#include "irq_priorities.h"
#include "main.h"
#include "station_config.h"
#include "stm32f100.h"

volatile uint32_t master_time = 0;
volatile int32_t main_wx_sensors_pool_timer = 65500;
volatile int32_t main_packet_tx_pool_timer = 60000;
volatile int32_t main_one_second_pool_timer = 1000;
volatile int32_t main_two_second_pool_timer = 2000;
volatile int32_t main_ten_second_pool_timer = 10000;
volatile int32_t delay_5us = 0;
int16_t AdcValue = 0;

namespace {
// Audio sampling: four ADC readings make one demodulator sample, three
// demodulator samples one AX.25 receive pass.
constexpr uint8_t ADC_READINGS_PER_SAMPLE = 4;
constexpr uint8_t SAMPLES_PER_RX_PASS = 3;
constexpr uint8_t READINGS_PER_RX_PASS = ADC_READINGS_PER_SAMPLE * SAMPLES_PER_RX_PASS;
static_assert((ADC_READINGS_PER_SAMPLE & (ADC_READINGS_PER_SAMPLE - 1)) == 0);
// The reading of a pass that runs the receive pass: the second of the first
// demodulator sample, which carries the least of the balanced demodulator's stages.
constexpr uint8_t RX_PASS_READING = 1;
constexpr int16_t ADC_SUM_CENTRE = 4095;  // centre of the halved sum, 0..8190

// Together, so that the handler reaches both from one address.
struct Sampling {
  uint16_t readings[ADC_READINGS_PER_SAMPLE];  // of the demodulator sample being made
  uint8_t next;  // the next reading of the receive pass's READINGS_PER_RX_PASS
};
Sampling sampling;

inline void count_down_if_positive(volatile int32_t& countdown) {
  if (countdown > 0) {
    countdown = countdown - SYSTICK_TICKS_PERIOD;
  }
}
}  // namespace

extern "C" void SysTick_Handler() {
  master_time = master_time + SYSTICK_TICKS_PERIOD;
  count_down_if_positive(main_wx_sensors_pool_timer);
  count_down_if_positive(main_packet_tx_pool_timer);
  count_down_if_positive(main_one_second_pool_timer);
  // Lowered on every tick: after a long block it shows how late the loop is.
  main_two_second_pool_timer = main_two_second_pool_timer - SYSTICK_TICKS_PERIOD;
  count_down_if_positive(main_ten_second_pool_timer);
  led_service_blink();
  // The contexts themselves, not their pointers: the tick runs before start-up sets those.
  srl_keep_timeout(&main_kiss_srl_ctx);
  srl_keep_timeout(&main_wx_srl_ctx);
  srl_keep_tx_delay(&main_wx_srl_ctx);
  i2cKeepTimeout();
  channel_tick();
  if (delay_cnt != 0) {
    delay_cnt = static_cast<uint16_t>(delay_cnt - SYSTICK_TICKS_PERIOD);
  }
}

// The memory report's stack analysis reads the priorities from the image: a
// copy of the table in a section the linker script keeps out of flash.
[[gnu::used, gnu::section(".velmora.irq_priorities")]] constexpr auto it_priorities_record = it_priorities;

void it_handlers_set_priorities() {
  for (const it_priority_t& p : it_priorities) {
    if (p.set_by == IT_PRIORITY_SET_PRIORITIES) {
      NVIC_SetPriority(p.irq, p.priority);
    }
  }
}

extern "C" void USART1_IRQHandler() {
  NVIC_ClearPendingIRQ(USART1_IRQn);
  srl_irq_handler(main_kiss_srl_ctx_ptr);
}

extern "C" void USART2_IRQHandler() {
  NVIC_ClearPendingIRQ(USART2_IRQn);
  srl_irq_handler(main_wx_srl_ctx_ptr);
}

extern "C" void TIM2_IRQHandler() {
  TIM2->SR = ~TIM_SR_UIF;
  if (delay_5us > 0) {
    delay_5us = delay_5us - 1;
    // A DHT22 whose edges stopped ends here, not in the loop: a loop that
    // waits meanwhile for a transmission would wait for ever, with the tone
    // interrupt suspended by the exchange.
    if (delay_5us == 0 && dht22State == DHT22_STATE_COMMS_IRQ) {
      dht22_stalled();
    }
  }
}

extern "C" void I2C1_EV_IRQHandler() { i2cIrqHandler(); }
extern "C" void I2C1_ER_IRQHandler() { i2cErrIrqHandler(); }

extern "C" void EXTI4_IRQHandler() {
  EXTI->PR = EXTI_Line4;
  dht22_irq_handler();
}

extern "C" void TIM4_IRQHandler() {
  TIM4->SR = ~TIM_SR_UIF;
  DAC_SetChannel1Data8R(AFSK_DAC_ISR(&main_afsk));
  DAC_SoftwareTriggerCmd(DAC_Channel_1, ENABLE);
}

void it_handlers_sampling_reset() {
  sampling.next = 0;
  afsk_demod_reset<_AFSK_DEMOD>();
  afsk_carrier_reset();
  fx25_rx_reset();
}

extern "C" void TIM7_IRQHandler() {
  TIM7->SR = ~TIM_SR_UIF;

  const auto value = static_cast<uint16_t>(ADC1->DR);
  const uint8_t n = sampling.next;
  sampling.next = n + 1 == READINGS_PER_RX_PASS ? 0 : static_cast<uint8_t>(n + 1);
  const uint8_t reading = n & (ADC_READINGS_PER_SAMPLE - 1);
  uint16_t* const readings = sampling.readings;
  readings[reading] = value;
  if (reading != ADC_READINGS_PER_SAMPLE - 1) {
    afsk_demod_reading<_AFSK_DEMOD>(&main_afsk, reading);
    // The receive pass after every third demodulator sample runs in a reading
    // of its own: beside the demodulator's sample it would not fit one
    // sampling period. The other readings of the first three compare the
    // last bits with an FX.25 tag each, when one is left to compare.
    if (n == RX_PASS_READING) {
      ax25_poll(&main_ax25);
    } else {
      fx25_rx_search(&main_ax25);
    }
    return;
  }

  AdcValue = static_cast<int16_t>((readings[0] + readings[1] + readings[2] + value) >> 1);
  const auto sample = static_cast<int16_t>(AdcValue - ADC_SUM_CENTRE);
  afsk_demod_sample<_AFSK_DEMOD>(&main_afsk, readings, sample);
  led_control_led1_upper(main_ax25.dcd);
  afsk_carrier_sample(&main_afsk, sample, afsk_demod_tone<_AFSK_DEMOD>(&main_afsk));
}

extern "C" void TIM1_TRG_COM_TIM17_IRQHandler() {
  TIM17->SR = ~TIM_SR_UIF;
  analog_anemometer_timer_irq();
}

extern "C" void DMA1_Channel7_IRQHandler() {
  // The channel's flag first: while it stands, the line pends again at once
  // and the batch routine would run a second time on an empty batch.
  DMA_ClearITPendingBit(DMA1_IT_GL7);
  NVIC_ClearPendingIRQ(DMA1_Channel7_IRQn);
  analog_anemometer_dma_irq();
}
