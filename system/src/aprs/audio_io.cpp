// Radio audio pins and the converters behind them.
#include "aprs/audio_io.h"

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
  const GPIO_InitTypeDef ptt{GPIO_Pin_3, GPIO_Speed_50MHz, GPIO_Mode_Out_PP};
  GPIO_Init(GPIOC, &ptt);
  GPIOC->BRR = GPIO_Pin_3;  // transmitter released

  const GPIO_InitTypeDef audio_in{GPIO_Pin_1, GPIO_Speed_2MHz, GPIO_Mode_AIN};
  GPIO_Init(GPIOC, &audio_in);
  const GPIO_InitTypeDef audio_out{GPIO_Pin_4, GPIO_Speed_2MHz, GPIO_Mode_AIN};
  GPIO_Init(GPIOA, &audio_out);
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
  GPIO_SetBits(GPIOC, GPIO_Pin_3);  // PTT: transmit
  TIM4->CR1 |= TIM_CR1_CEN;
}

void DA_Stop() {
  GPIO_ResetBits(GPIOC, GPIO_Pin_3);
  TIM4->CR1 &= ~TIM_CR1_CEN;
}
