// Radio audio pins and the converters behind them.
#include "aprs/audio_io.h"

#include "board_pins.h"
#include "station_interface.h"
#include "stm32f100.h"

namespace {
// Calibration takes 83 ADC clocks (7 us) on the chip; the bound, on the
// tick that runs from early start-up, only keeps a converter that never
// finishes from stopping the start-up.
constexpr uint32_t AUDIO_CALIBRATION_TIMEOUT_MS = 20;

template <class Busy>
void audio_wait_while(Busy busy) {
  const uint32_t start = master_time;
  while (busy() && master_time - start < AUDIO_CALIBRATION_TIMEOUT_MS) {
    platform_wait();
  }
}
}  // namespace

void DA_Init() {
  board_pin_configure(board_pin(BOARD_PTT));
  board_pin_write(board_pin(BOARD_PTT), false);  // transmitter released

  board_pin_configure(board_pin(BOARD_AUDIO_IN));
  board_pin_configure(board_pin(BOARD_AUDIO_OUT));
}

void ADCStartConfig() {
  RCC->APB2ENR |= RCC_APB2ENR_ADC1EN;
  ADC_Cmd(ADC1, ENABLE);

  ADC_ResetCalibration(ADC1);
  audio_wait_while([] { return ADC_GetResetCalibrationStatus(ADC1); });
  ADC_StartCalibration(ADC1);
  audio_wait_while([] { return ADC_GetCalibrationStatus(ADC1); });

  ADC_RegularChannelConfig(ADC1, ADC_Channel_11, 1, ADC_SampleTime_1Cycles5);
  const ADC_InitTypeDef init{DISABLE, ENABLE, ADC_ExternalTrigConv_None, ADC_DataAlign_Right, 1};
  ADC_Init(ADC1, &init);

  // Setting ADON while on, with nothing else changed, starts converting.
  ADC_Cmd(ADC1, ENABLE);
  (void)ADC_GetConversionValue(ADC1);
}

namespace {
constexpr uint8_t DAC_REST_LEVEL = 10;
}

void DACStartConfig() {
  RCC->APB1ENR |= RCC_APB1ENR_DACEN;
  const DAC_InitTypeDef init{DAC_Trigger_Software, DAC_WaveGeneration_None, DAC_OutputBuffer_Enable};
  DAC_Init(DAC_Channel_1, &init);
  DAC_Cmd(DAC_Channel_1, ENABLE);
  DAC_SetChannel1Data8R(DAC_REST_LEVEL);
  DAC_SoftwareTriggerCmd(DAC_Channel_1, ENABLE);
}

void DA_Start() {
  board_pin_write(board_pin(BOARD_PTT), true);
  TIM4->CR1 |= TIM_CR1_CEN;
}

void DA_Stop() {
  board_pin_write(board_pin(BOARD_PTT), false);
  TIM4->CR1 &= ~TIM_CR1_CEN;
}
