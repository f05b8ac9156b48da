// Peripheral operations the firmware calls, with the standard names of the
// STM32F10x libraries. Implementations are our own, written against the
// register blocks of stm32f100_regs.h, and run unchanged on the chip and on
// the virtual board.
#pragma once

#include <cstdint>

#include "stm32f100_regs.h"
#include "wait_hook.h"

enum FunctionalState : uint8_t { DISABLE = 0, ENABLE = 1 };
enum BitAction : uint8_t { Bit_RESET = 0, Bit_SET = 1 };

// Core clock after SystemInit: 24 MHz, or 8 MHz if no PLL could be started.
extern uint32_t SystemCoreClock;
constexpr uint32_t CORE_CLOCK_HZ = 24000000;

extern "C" void SystemInit();

// ---------------------------------------------------------------------------
// NVIC and SysTick
// ---------------------------------------------------------------------------
// Priority grouping values as written to AIRCR.PRIGROUP (library encoding).
constexpr uint32_t NVIC_PriorityGroup_0 = 0x700;  // 0 bits pre-emption
constexpr uint32_t NVIC_PriorityGroup_1 = 0x600;
constexpr uint32_t NVIC_PriorityGroup_2 = 0x500;
constexpr uint32_t NVIC_PriorityGroup_3 = 0x400;
constexpr uint32_t NVIC_PriorityGroup_4 = 0x300;  // 4 bits pre-emption, no sub-priority

constexpr uint32_t SysTick_CLKSource_HCLK_Div8 = 0;
constexpr uint32_t SysTick_CLKSource_HCLK = 1;

void NVIC_PriorityGroupConfig(uint32_t group);
// `priority` is the pre-emption priority 0..15 (grouping 4).
void NVIC_SetPriority(IRQn_Type irq, uint32_t priority);
[[nodiscard]] uint32_t NVIC_GetPriority(IRQn_Type irq);
void NVIC_EnableIRQ(IRQn_Type irq);
void NVIC_DisableIRQ(IRQn_Type irq);
void NVIC_ClearPendingIRQ(IRQn_Type irq);
[[noreturn]] void NVIC_SystemReset();
// Returns 0 on success, 1 if `ticks` does not fit the 24-bit reload.
[[nodiscard]] uint32_t SysTick_Config(uint32_t ticks);
void SysTick_CLKSourceConfig(uint32_t source);

// ---------------------------------------------------------------------------
// GPIO
// ---------------------------------------------------------------------------
constexpr uint16_t GPIO_Pin_0 = 1u << 0;
constexpr uint16_t GPIO_Pin_1 = 1u << 1;
constexpr uint16_t GPIO_Pin_2 = 1u << 2;
constexpr uint16_t GPIO_Pin_3 = 1u << 3;
constexpr uint16_t GPIO_Pin_4 = 1u << 4;
constexpr uint16_t GPIO_Pin_5 = 1u << 5;
constexpr uint16_t GPIO_Pin_6 = 1u << 6;
constexpr uint16_t GPIO_Pin_7 = 1u << 7;
constexpr uint16_t GPIO_Pin_8 = 1u << 8;
constexpr uint16_t GPIO_Pin_9 = 1u << 9;
constexpr uint16_t GPIO_Pin_10 = 1u << 10;
constexpr uint16_t GPIO_Pin_11 = 1u << 11;
constexpr uint16_t GPIO_Pin_12 = 1u << 12;
constexpr uint16_t GPIO_Pin_13 = 1u << 13;
constexpr uint16_t GPIO_Pin_14 = 1u << 14;
constexpr uint16_t GPIO_Pin_15 = 1u << 15;

// Output speeds are the MODE field values.
enum GPIOSpeed_TypeDef : uint8_t {
  GPIO_Speed_10MHz = 1,
  GPIO_Speed_2MHz = 2,
  GPIO_Speed_50MHz = 3,
};

// Bits 3:2 are the CNF field, bit 4 marks an output (MODE then comes from the
// speed), bits 5/6 select the pull-down/pull-up level of an input with pull.
enum GPIOMode_TypeDef : uint8_t {
  GPIO_Mode_AIN = 0x00,
  GPIO_Mode_IN_FLOATING = 0x04,
  GPIO_Mode_IPD = 0x28,
  GPIO_Mode_IPU = 0x48,
  GPIO_Mode_Out_OD = 0x14,
  GPIO_Mode_Out_PP = 0x10,
  GPIO_Mode_AF_OD = 0x1C,
  GPIO_Mode_AF_PP = 0x18,
};

struct GPIO_InitTypeDef {
  uint16_t GPIO_Pin;
  GPIOSpeed_TypeDef GPIO_Speed;
  GPIOMode_TypeDef GPIO_Mode;
};

void GPIO_Init(GPIO_TypeDef* gpio, const GPIO_InitTypeDef* init);
void GPIO_SetBits(GPIO_TypeDef* gpio, uint16_t pins);
void GPIO_ResetBits(GPIO_TypeDef* gpio, uint16_t pins);
[[nodiscard]] uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* gpio, uint16_t pin);
[[nodiscard]] uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* gpio, uint16_t pin);

// ---------------------------------------------------------------------------
// Independent watchdog and debug freeze
// ---------------------------------------------------------------------------
constexpr uint16_t IWDG_WriteAccess_Enable = 0x5555;
constexpr uint16_t IWDG_WriteAccess_Disable = 0x0000;
constexpr uint8_t IWDG_Prescaler_4 = 0;
constexpr uint8_t IWDG_Prescaler_8 = 1;
constexpr uint8_t IWDG_Prescaler_16 = 2;
constexpr uint8_t IWDG_Prescaler_32 = 3;
constexpr uint8_t IWDG_Prescaler_64 = 4;
constexpr uint8_t IWDG_Prescaler_128 = 5;
constexpr uint8_t IWDG_Prescaler_256 = 6;

void IWDG_WriteAccessCmd(uint16_t access);
void IWDG_SetPrescaler(uint8_t prescaler);
void IWDG_SetReload(uint16_t reload);
void IWDG_Enable();
void IWDG_ReloadCounter();

void DBGMCU_Config(uint32_t periph_bits, FunctionalState state);

// ---------------------------------------------------------------------------
// ADC (one regular conversion sequence)
// ---------------------------------------------------------------------------
constexpr uint8_t ADC_Channel_11 = 11;

// SMPx codes: sampling time in ADC clock cycles.
constexpr uint8_t ADC_SampleTime_1Cycles5 = 0;
constexpr uint8_t ADC_SampleTime_7Cycles5 = 1;
constexpr uint8_t ADC_SampleTime_13Cycles5 = 2;
constexpr uint8_t ADC_SampleTime_28Cycles5 = 3;
constexpr uint8_t ADC_SampleTime_41Cycles5 = 4;
constexpr uint8_t ADC_SampleTime_55Cycles5 = 5;
constexpr uint8_t ADC_SampleTime_71Cycles5 = 6;
constexpr uint8_t ADC_SampleTime_239Cycles5 = 7;

constexpr uint32_t ADC_ExternalTrigConv_None = ADC_CR2_EXTSEL_SWSTART;  // software start only
constexpr uint32_t ADC_DataAlign_Right = 0;
constexpr uint32_t ADC_DataAlign_Left = ADC_CR2_ALIGN;

struct ADC_InitTypeDef {
  FunctionalState ADC_ScanConvMode;
  FunctionalState ADC_ContinuousConvMode;
  uint32_t ADC_ExternalTrigConv;
  uint32_t ADC_DataAlign;
  uint8_t ADC_NbrOfChannel;  // regular sequence length, 1..16
};

void ADC_Init(ADC_TypeDef* adc, const ADC_InitTypeDef* init);
// Enabling an ADC that is already on starts the regular sequence.
void ADC_Cmd(ADC_TypeDef* adc, FunctionalState state);
void ADC_ResetCalibration(ADC_TypeDef* adc);
// True while the calibration reset is still running.
[[nodiscard]] bool ADC_GetResetCalibrationStatus(ADC_TypeDef* adc);
void ADC_StartCalibration(ADC_TypeDef* adc);
// True while the calibration is still running.
[[nodiscard]] bool ADC_GetCalibrationStatus(ADC_TypeDef* adc);
// `rank` 1 is the first conversion of the regular sequence.
void ADC_RegularChannelConfig(ADC_TypeDef* adc, uint8_t channel, uint8_t rank, uint8_t sample_time);
[[nodiscard]] uint16_t ADC_GetConversionValue(ADC_TypeDef* adc);

// ---------------------------------------------------------------------------
// DAC
// ---------------------------------------------------------------------------
// Channel selectors are the shift of the channel's field in DAC_CR.
constexpr uint32_t DAC_Channel_1 = 0;
constexpr uint32_t DAC_Channel_2 = DAC_CR_CH2_SHIFT;
constexpr uint32_t DAC_Trigger_None = 0;
constexpr uint32_t DAC_Trigger_Software = DAC_CR_TSEL1_SWTRIG | DAC_CR_TEN1;
constexpr uint32_t DAC_WaveGeneration_None = 0;
constexpr uint32_t DAC_OutputBuffer_Enable = 0;
constexpr uint32_t DAC_OutputBuffer_Disable = DAC_CR_BOFF1;

struct DAC_InitTypeDef {
  uint32_t DAC_Trigger;
  uint32_t DAC_WaveGeneration;
  uint32_t DAC_OutputBuffer;
};

void DAC_Init(uint32_t channel, const DAC_InitTypeDef* init);
void DAC_Cmd(uint32_t channel, FunctionalState state);
// 8-bit right-aligned data of channel 1.
void DAC_SetChannel1Data8R(uint8_t data);
void DAC_SoftwareTriggerCmd(uint32_t channel, FunctionalState state);

// ---------------------------------------------------------------------------
// USART
// ---------------------------------------------------------------------------
// Field values as they sit in CR1/CR2/CR3, so that USART_Init only masks and ors.
constexpr uint16_t USART_WordLength_8b = 0;
constexpr uint16_t USART_WordLength_9b = USART_CR1_M;
constexpr uint16_t USART_StopBits_1 = 0u << USART_CR2_STOP_SHIFT;
constexpr uint16_t USART_StopBits_0_5 = 1u << USART_CR2_STOP_SHIFT;
constexpr uint16_t USART_StopBits_2 = 2u << USART_CR2_STOP_SHIFT;
constexpr uint16_t USART_StopBits_1_5 = 3u << USART_CR2_STOP_SHIFT;
constexpr uint16_t USART_Parity_No = 0;
constexpr uint16_t USART_Parity_Even = USART_CR1_PCE;
constexpr uint16_t USART_Parity_Odd = USART_CR1_PCE | USART_CR1_PS;
constexpr uint16_t USART_Mode_Rx = USART_CR1_RE;
constexpr uint16_t USART_Mode_Tx = USART_CR1_TE;
constexpr uint16_t USART_HardwareFlowControl_None = 0;
constexpr uint16_t USART_HardwareFlowControl_RTS = USART_CR3_RTSE;
constexpr uint16_t USART_HardwareFlowControl_CTS = USART_CR3_CTSE;
constexpr uint16_t USART_HardwareFlowControl_RTS_CTS = USART_CR3_RTSE | USART_CR3_CTSE;

struct USART_InitTypeDef {
  uint32_t USART_BaudRate;
  uint16_t USART_WordLength;
  uint16_t USART_StopBits;
  uint16_t USART_Parity;
  uint16_t USART_Mode;
  uint16_t USART_HardwareFlowControl;
};

// Both APB buses run undivided from the core clock (SystemInit), so the
// divider is SystemCoreClock / baud rate, rounded to the nearest 1/16; a rate
// too low for the 16-bit register gets the slowest divider, 0 baud none.
[[nodiscard]] constexpr uint32_t usart_brr(uint32_t pclk_hz, uint32_t baud) {
  if (baud == 0) {
    return 0;
  }
  const uint64_t div = (uint64_t{pclk_hz} + baud / 2u) / baud;
  return div > USART_BRR_MASK ? USART_BRR_MASK : static_cast<uint32_t>(div);
}
static_assert(usart_brr(24000000, 9600) == 2500, "9600 baud at 24 MHz: USARTDIV 156.25");

// Line settings and direction; leaves UE and the interrupt enables as they are.
void USART_Init(USART_TypeDef* usart, const USART_InitTypeDef* init);

// ---------------------------------------------------------------------------
// Timers: time base, input capture, external clock
// ---------------------------------------------------------------------------
constexpr uint16_t TIM_CounterMode_Up = 0;
constexpr uint16_t TIM_CounterMode_Down = TIM_CR1_DIR;
constexpr uint16_t TIM_CKD_DIV1 = 0;

struct TIM_TimeBaseInitTypeDef {
  uint16_t TIM_Prescaler;
  uint16_t TIM_CounterMode;
  uint16_t TIM_Period;  // auto-reload value
  uint16_t TIM_ClockDivision;
  uint8_t TIM_RepetitionCounter;
};

constexpr uint16_t TIM_TIxExternalCLK1Source_TI1 = 0x50;  // TS field of TI1FP1
constexpr uint16_t TIM_ICPolarity_Rising = 0;
constexpr uint16_t TIM_ICPolarity_Falling = TIM_CCER_CC1P;
constexpr uint16_t TIM_ExtTRGPSC_OFF = 0;
constexpr uint16_t TIM_ExtTRGPolarity_Inverted = TIM_SMCR_ETP;
constexpr uint16_t TIM_ExtTRGPolarity_NonInverted = 0;
constexpr uint16_t TIM_DMA_CC1 = TIM_DIER_CC1DE;
constexpr uint16_t TIM_IT_Update = TIM_DIER_UIE;

// Resets the timer through its RCC reset line: every register to its reset value.
void TIM_DeInit(TIM_TypeDef* tim);
// Prescaler 0, up-counting, auto-reload 0xFFFF, no clock division, no repetition.
void TIM_TimeBaseStructInit(TIM_TimeBaseInitTypeDef* init);
// Loads prescaler and auto-reload at once (an update event that leaves no
// update flag behind).
void TIM_TimeBaseInit(TIM_TypeDef* tim, const TIM_TimeBaseInitTypeDef* init);
// Channel 1 captures TI1 on `polarity` with `filter`, and the slave
// controller (where the timer has one) counts its edges.
void TIM_TIxExternalClockConfig(TIM_TypeDef* tim, uint16_t source, uint16_t polarity, uint16_t filter);
// Counts edges of the ETR input (external clock mode 2).
void TIM_ETRClockMode2Config(TIM_TypeDef* tim, uint16_t prescaler, uint16_t polarity, uint16_t filter);
void TIM_Cmd(TIM_TypeDef* tim, FunctionalState state);
void TIM_DMACmd(TIM_TypeDef* tim, uint16_t sources, FunctionalState state);
void TIM_ITConfig(TIM_TypeDef* tim, uint16_t sources, FunctionalState state);
void TIM_SetCounter(TIM_TypeDef* tim, uint16_t counter);
[[nodiscard]] uint16_t TIM_GetCounter(TIM_TypeDef* tim);

// ---------------------------------------------------------------------------
// DMA1
// ---------------------------------------------------------------------------
constexpr uint16_t DMA_DIR_PeripheralSRC = 0;
constexpr uint16_t DMA_DIR_PeripheralDST = DMA_CCR_DIR;
constexpr uint16_t DMA_PeripheralInc_Disable = 0;
constexpr uint16_t DMA_PeripheralInc_Enable = DMA_CCR_PINC;
constexpr uint16_t DMA_MemoryInc_Disable = 0;
constexpr uint16_t DMA_MemoryInc_Enable = DMA_CCR_MINC;
constexpr uint16_t DMA_PeripheralDataSize_HalfWord = 1u << DMA_CCR_PSIZE_SHIFT;
constexpr uint16_t DMA_MemoryDataSize_HalfWord = 1u << DMA_CCR_MSIZE_SHIFT;
constexpr uint16_t DMA_Mode_Normal = 0;
constexpr uint16_t DMA_Mode_Circular = DMA_CCR_CIRC;
constexpr uint16_t DMA_Priority_Low = 0;
constexpr uint16_t DMA_M2M_Disable = 0;
constexpr uint32_t DMA1_IT_GL7 = DMA_ISR_GIF << dma_flags_shift(7);
constexpr uint32_t DMA1_IT_TC7 = DMA_ISR_TCIF << dma_flags_shift(7);

// Addresses are bus addresses (cpu_bus_address); the other fields are the
// channel's CCR bits, so that DMA_Init only ors them.
struct DMA_InitTypeDef {
  uint32_t DMA_PeripheralBaseAddr;
  uint32_t DMA_MemoryBaseAddr;
  uint16_t DMA_BufferSize;
  uint16_t DMA_DIR;
  uint16_t DMA_PeripheralInc;
  uint16_t DMA_MemoryInc;
  uint16_t DMA_PeripheralDataSize;
  uint16_t DMA_MemoryDataSize;
  uint16_t DMA_Mode;
  uint16_t DMA_Priority;
  uint16_t DMA_M2M;
};

// Everything zero: peripheral to memory, no increments, bytes, normal mode.
void DMA_StructInit(DMA_InitTypeDef* init);
// Channel off, its registers and flags cleared.
void DMA_DeInit(DMA_Channel_TypeDef* channel);
// Leaves the channel disabled; set DMA_CCR_EN to start it.
void DMA_Init(DMA_Channel_TypeDef* channel, const DMA_InitTypeDef* init);
void DMA_ClearITPendingBit(uint32_t flags);

// ---------------------------------------------------------------------------
// External interrupts (lines 0..15 on the GPIO pins through AFIO)
// ---------------------------------------------------------------------------
constexpr uint8_t GPIO_PortSourceGPIOA = 0;
constexpr uint8_t GPIO_PortSourceGPIOB = 1;
constexpr uint8_t GPIO_PortSourceGPIOC = 2;
constexpr uint8_t GPIO_PortSourceGPIOD = 3;
constexpr uint8_t GPIO_PinSource4 = 4;

enum EXTIMode_TypeDef : uint8_t { EXTI_Mode_Interrupt = 0, EXTI_Mode_Event = 1 };
enum EXTITrigger_TypeDef : uint8_t { EXTI_Trigger_Rising = 1, EXTI_Trigger_Falling = 2, EXTI_Trigger_Rising_Falling = 3 };
constexpr uint32_t EXTI_Line4 = 1u << 4;

struct EXTI_InitTypeDef {
  uint32_t EXTI_Line;  // bit mask of the lines
  EXTIMode_TypeDef EXTI_Mode;
  EXTITrigger_TypeDef EXTI_Trigger;
  FunctionalState EXTI_LineCmd;
};

// Routes EXTI line `pin_source` to that pin of port `port_source` (AFIO_EXTICRx).
void GPIO_EXTILineConfig(uint8_t port_source, uint8_t pin_source);
void EXTI_StructInit(EXTI_InitTypeDef* init);
// Enabling sets the mode's mask bit and the chosen triggers (the others are
// cleared); disabling clears the mode's mask bit only.
void EXTI_Init(const EXTI_InitTypeDef* init);

// ---------------------------------------------------------------------------
// I2C (master, 7-bit addresses)
// ---------------------------------------------------------------------------
constexpr uint16_t I2C_Mode_I2C = 0;
constexpr uint16_t I2C_DutyCycle_2 = 0;
constexpr uint16_t I2C_DutyCycle_16_9 = I2C_CCR_DUTY;
constexpr uint16_t I2C_Ack_Enable = I2C_CR1_ACK;
constexpr uint16_t I2C_Ack_Disable = 0;
constexpr uint16_t I2C_AcknowledgedAddress_7bit = I2C_OAR1_BIT14;
constexpr uint32_t I2C_STANDARD_MODE_MAX_HZ = 100000;

struct I2C_InitTypeDef {
  uint32_t I2C_ClockSpeed;  // Hz, standard mode up to 100 kHz
  uint16_t I2C_Mode;
  uint16_t I2C_DutyCycle;
  uint16_t I2C_OwnAddress1;
  uint16_t I2C_Ack;
  uint16_t I2C_AcknowledgedAddress;
};

// Standard mode: SCL high and low each CCR peripheral clocks; at least 4
// (RM0041 22.6.8). A speed of 0 gets the slowest clock.
[[nodiscard]] constexpr uint32_t i2c_ccr(uint32_t pclk_hz, uint32_t speed_hz) {
  if (speed_hz == 0) {
    return I2C_CCR_MASK;
  }
  const uint32_t ccr = pclk_hz / (speed_hz * 2u);
  return ccr < 4 ? 4 : ccr > I2C_CCR_MASK ? I2C_CCR_MASK : ccr;
}
static_assert(i2c_ccr(24000000, 50000) == 240, "50 kHz at 24 MHz");

void I2C_StructInit(I2C_InitTypeDef* init);
// Clock, rise time, own address and acknowledge; call with the peripheral off.
void I2C_Init(I2C_TypeDef* i2c, const I2C_InitTypeDef* init);
void I2C_Cmd(I2C_TypeDef* i2c, FunctionalState state);
