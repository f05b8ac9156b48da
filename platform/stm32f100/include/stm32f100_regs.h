// STM32F100 (medium-density value line) and Cortex-M3 register blocks.
// Written from RM0041 and the ARMv7-M architecture reference manual.
// Every block is a struct of `reg32` words at the manual's offsets; the
// platform's reg_access.h decides whether a word is a volatile memory cell
// (the chip) or a model-backed field (the virtual board).
#pragma once

#include <cstddef>
#include <cstdint>

#include "reg_access.h"

// ---------------------------------------------------------------------------
// Memory map (RM0041 section 2.3)
// ---------------------------------------------------------------------------
constexpr uintptr_t FLASH_BASE = 0x08000000;
constexpr uintptr_t SRAM_BASE = 0x20000000;
constexpr uintptr_t PERIPH_BASE = 0x40000000;

constexpr uintptr_t TIM2_BASE = 0x40000000;
constexpr uintptr_t TIM3_BASE = 0x40000400;
constexpr uintptr_t TIM4_BASE = 0x40000800;
constexpr uintptr_t TIM6_BASE = 0x40001000;
constexpr uintptr_t TIM7_BASE = 0x40001400;
constexpr uintptr_t IWDG_BASE = 0x40003000;
constexpr uintptr_t USART2_BASE = 0x40004400;
constexpr uintptr_t I2C1_BASE = 0x40005400;
constexpr uintptr_t BKP_BASE = 0x40006C00;
constexpr uintptr_t PWR_BASE = 0x40007000;
constexpr uintptr_t DAC_BASE = 0x40007400;
constexpr uintptr_t AFIO_BASE = 0x40010000;
constexpr uintptr_t EXTI_BASE = 0x40010400;
constexpr uintptr_t GPIOA_BASE = 0x40010800;
constexpr uintptr_t GPIOB_BASE = 0x40010C00;
constexpr uintptr_t GPIOC_BASE = 0x40011000;
constexpr uintptr_t GPIOD_BASE = 0x40011400;
constexpr uintptr_t ADC1_BASE = 0x40012400;
constexpr uintptr_t TIM1_BASE = 0x40012C00;
constexpr uintptr_t USART1_BASE = 0x40013800;
constexpr uintptr_t TIM15_BASE = 0x40014000;
constexpr uintptr_t TIM16_BASE = 0x40014400;
constexpr uintptr_t TIM17_BASE = 0x40014800;
constexpr uintptr_t DMA1_BASE = 0x40020000;
constexpr uintptr_t RCC_BASE = 0x40021000;
constexpr uintptr_t FLASH_R_BASE = 0x40022000;

constexpr uintptr_t ITM_BASE = 0xE0000000;
constexpr uintptr_t SYSTICK_BASE = 0xE000E010;
constexpr uintptr_t NVIC_BASE = 0xE000E100;
constexpr uintptr_t SCB_BASE = 0xE000ED00;
constexpr uintptr_t COREDEBUG_BASE = 0xE000EDF0;
constexpr uintptr_t DBGMCU_BASE = 0xE0042000;

// ---------------------------------------------------------------------------
// Interrupt numbers (RM0041 table 53, value line vector table)
// ---------------------------------------------------------------------------
enum IRQn_Type : int8_t {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMPER_IRQn = 2,
  RTC_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Channel1_IRQn = 11,
  DMA1_Channel2_IRQn = 12,
  DMA1_Channel3_IRQn = 13,
  DMA1_Channel4_IRQn = 14,
  DMA1_Channel5_IRQn = 15,
  DMA1_Channel6_IRQn = 16,
  DMA1_Channel7_IRQn = 17,
  ADC1_IRQn = 18,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_TIM15_IRQn = 24,
  TIM1_UP_TIM16_IRQn = 25,
  TIM1_TRG_COM_TIM17_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTCAlarm_IRQn = 41,
  CEC_IRQn = 42,
  TIM6_DAC_IRQn = 54,
  TIM7_IRQn = 55,
};
constexpr int IRQ_COUNT = 56;           // external lines in the vector table
constexpr int NVIC_PRIO_BITS = 4;       // implemented priority bits

// ---------------------------------------------------------------------------
// Cortex-M3 core
// ---------------------------------------------------------------------------
struct SysTick_Type {
  reg32 CTRL;   // 0x00
  reg32 LOAD;   // 0x04
  reg32 VAL;    // 0x08
  reg32 CALIB;  // 0x0C
};
constexpr uint32_t SysTick_CTRL_ENABLE = 1u << 0;
constexpr uint32_t SysTick_CTRL_TICKINT = 1u << 1;
constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1u << 2;  // 1: core clock, 0: core clock / 8
constexpr uint32_t SysTick_CTRL_COUNTFLAG = 1u << 16;
constexpr uint32_t SysTick_LOAD_RELOAD_MASK = 0x00FFFFFF;

struct NVIC_Type {
  reg32 ISER[8];        // 0x000 set-enable
  reg32 RESERVED0[24];
  reg32 ICER[8];        // 0x080 clear-enable
  reg32 RESERVED1[24];
  reg32 ISPR[8];        // 0x100 set-pending
  reg32 RESERVED2[24];
  reg32 ICPR[8];        // 0x180 clear-pending
  reg32 RESERVED3[24];
  reg32 IABR[8];        // 0x200 active bits (read-only)
  reg32 RESERVED4[56];
  reg32 IPR[60];        // 0x300 priorities, four 8-bit fields a word
};

struct SCB_Type {
  reg32 CPUID;   // 0x00
  reg32 ICSR;    // 0x04
  reg32 VTOR;    // 0x08
  reg32 AIRCR;   // 0x0C
  reg32 SCR;     // 0x10
  reg32 CCR;     // 0x14
  reg32 SHPR[3]; // 0x18 system handler priorities, 8-bit fields; SysTick in SHPR[2] bits 31:24
  reg32 SHCSR;   // 0x24
  reg32 CFSR;    // 0x28
  reg32 HFSR;    // 0x2C
  reg32 DFSR;    // 0x30
  reg32 MMFAR;   // 0x34
  reg32 BFAR;    // 0x38
  reg32 AFSR;    // 0x3C
};
constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16;
constexpr uint32_t SCB_AIRCR_VECTKEY_MASK = 0xFFFFu << 16;
constexpr uint32_t SCB_AIRCR_PRIGROUP_SHIFT = 8;
constexpr uint32_t SCB_AIRCR_PRIGROUP_MASK = 7u << 8;
constexpr uint32_t SCB_AIRCR_SYSRESETREQ = 1u << 2;
constexpr uint32_t SCB_ICSR_VECTACTIVE_MASK = 0x1FF;

struct CoreDebug_Type {
  reg32 DHCSR;  // 0x00
  reg32 DCRSR;  // 0x04
  reg32 DCRDR;  // 0x08
  reg32 DEMCR;  // 0x0C
};
constexpr uint32_t CoreDebug_DHCSR_C_DEBUGEN = 1u << 0;
constexpr uint32_t CoreDebug_DEMCR_TRCENA = 1u << 24;

struct ITM_Type {
  reg32 PORT[32];         // 0x000 stimulus ports
  reg32 RESERVED0[864];
  reg32 TER;              // 0xE00 trace enable
  reg32 RESERVED1[15];
  reg32 TPR;              // 0xE40
  reg32 RESERVED2[15];
  reg32 TCR;              // 0xE80
};
constexpr uint32_t ITM_TCR_ITMENA = 1u << 0;

struct DBGMCU_Type {
  reg32 IDCODE;  // 0x00
  reg32 CR;      // 0x04
};
constexpr uint32_t DBGMCU_IWDG_STOP = 1u << 8;
constexpr uint32_t DBGMCU_I2C1_SMBUS_TIMEOUT = 1u << 15;

// ---------------------------------------------------------------------------
// Reset and clock control (RM0041 section 7.3)
// ---------------------------------------------------------------------------
struct RCC_TypeDef {
  reg32 CR;        // 0x00
  reg32 CFGR;      // 0x04
  reg32 CIR;       // 0x08
  reg32 APB2RSTR;  // 0x0C
  reg32 APB1RSTR;  // 0x10
  reg32 AHBENR;    // 0x14
  reg32 APB2ENR;   // 0x18
  reg32 APB1ENR;   // 0x1C
  reg32 BDCR;      // 0x20
  reg32 CSR;       // 0x24
  reg32 RESERVED0; // 0x28
  reg32 CFGR2;     // 0x2C
};
constexpr uint32_t RCC_CR_HSION = 1u << 0;
constexpr uint32_t RCC_CR_HSIRDY = 1u << 1;
constexpr uint32_t RCC_CR_HSEON = 1u << 16;
constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
constexpr uint32_t RCC_CR_PLLON = 1u << 24;
constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;

constexpr uint32_t RCC_CFGR_SW_MASK = 3u << 0;
constexpr uint32_t RCC_CFGR_SW_HSI = 0u << 0;
constexpr uint32_t RCC_CFGR_SW_HSE = 1u << 0;
constexpr uint32_t RCC_CFGR_SW_PLL = 2u << 0;
constexpr uint32_t RCC_CFGR_SWS_MASK = 3u << 2;
constexpr uint32_t RCC_CFGR_SWS_SHIFT = 2;
constexpr uint32_t RCC_CFGR_HPRE_MASK = 0xFu << 4;    // 0: AHB = SYSCLK
constexpr uint32_t RCC_CFGR_PPRE1_MASK = 7u << 8;     // 0: APB1 = HCLK
constexpr uint32_t RCC_CFGR_PPRE2_MASK = 7u << 11;    // 0: APB2 = HCLK
constexpr uint32_t RCC_CFGR_ADCPRE_MASK = 3u << 14;
constexpr uint32_t RCC_CFGR_ADCPRE_DIV2 = 0u << 14;
constexpr uint32_t RCC_CFGR_PLLSRC = 1u << 16;        // 1: PREDIV1 (HSE), 0: HSI / 2
constexpr uint32_t RCC_CFGR_PLLXTPRE = 1u << 17;
constexpr uint32_t RCC_CFGR_PLLMUL_MASK = 0xFu << 18;
constexpr uint32_t RCC_CFGR_PLLMUL_SHIFT = 18;
constexpr uint32_t RCC_CFGR_PLLMUL3 = 1u << 18;       // field n multiplies by n + 2
constexpr uint32_t RCC_CFGR_PLLMUL6 = 4u << 18;
constexpr uint32_t RCC_CFGR2_PREDIV1_MASK = 0xFu << 0;  // field n divides by n + 1

constexpr uint32_t RCC_AHBENR_DMA1EN = 1u << 0;

constexpr uint32_t RCC_APB2ENR_AFIOEN = 1u << 0;
constexpr uint32_t RCC_APB2ENR_IOPAEN = 1u << 2;
constexpr uint32_t RCC_APB2ENR_IOPBEN = 1u << 3;
constexpr uint32_t RCC_APB2ENR_IOPCEN = 1u << 4;
constexpr uint32_t RCC_APB2ENR_IOPDEN = 1u << 5;
constexpr uint32_t RCC_APB2ENR_ADC1EN = 1u << 9;
constexpr uint32_t RCC_APB2ENR_TIM1EN = 1u << 11;
constexpr uint32_t RCC_APB2ENR_USART1EN = 1u << 14;
constexpr uint32_t RCC_APB2ENR_TIM15EN = 1u << 16;
constexpr uint32_t RCC_APB2ENR_TIM16EN = 1u << 17;
constexpr uint32_t RCC_APB2ENR_TIM17EN = 1u << 18;

constexpr uint32_t RCC_APB1ENR_TIM2EN = 1u << 0;
constexpr uint32_t RCC_APB1ENR_TIM3EN = 1u << 1;
constexpr uint32_t RCC_APB1ENR_TIM4EN = 1u << 2;
constexpr uint32_t RCC_APB1ENR_TIM6EN = 1u << 4;
constexpr uint32_t RCC_APB1ENR_TIM7EN = 1u << 5;
constexpr uint32_t RCC_APB1ENR_USART2EN = 1u << 17;
constexpr uint32_t RCC_APB1ENR_I2C1EN = 1u << 21;
constexpr uint32_t RCC_APB1ENR_BKPEN = 1u << 27;
constexpr uint32_t RCC_APB1ENR_PWREN = 1u << 28;
constexpr uint32_t RCC_APB1ENR_DACEN = 1u << 29;

constexpr uint32_t RCC_CSR_LSION = 1u << 0;
constexpr uint32_t RCC_CSR_LSIRDY = 1u << 1;
constexpr uint32_t RCC_CSR_RMVF = 1u << 24;
constexpr uint32_t RCC_CSR_PINRSTF = 1u << 26;
constexpr uint32_t RCC_CSR_PORRSTF = 1u << 27;
constexpr uint32_t RCC_CSR_SFTRSTF = 1u << 28;
constexpr uint32_t RCC_CSR_IWDGRSTF = 1u << 29;

// ---------------------------------------------------------------------------
// Flash interface
// ---------------------------------------------------------------------------
struct FLASH_TypeDef {
  reg32 ACR;  // 0x00
};
constexpr uint32_t FLASH_ACR_HLFCYA = 1u << 3;

// ---------------------------------------------------------------------------
// GPIO and alternate functions (RM0041 section 8)
// ---------------------------------------------------------------------------
struct GPIO_TypeDef {
  reg32 CRL;   // 0x00 pins 0-7, 4-bit CNF:MODE fields
  reg32 CRH;   // 0x04 pins 8-15
  reg32 IDR;   // 0x08
  reg32 ODR;   // 0x0C
  reg32 BSRR;  // 0x10 bits 0-15 set, 16-31 reset (write-only)
  reg32 BRR;   // 0x14 bits 0-15 reset (write-only)
  reg32 LCKR;  // 0x18
};
constexpr uint32_t GPIO_CR_FIELD_BITS = 4;
constexpr uint32_t GPIO_CR_FIELD_MASK = 0xF;

struct AFIO_TypeDef {
  reg32 EVCR;       // 0x00
  reg32 MAPR;       // 0x04
  reg32 EXTICR[4];  // 0x08
  reg32 RESERVED0;  // 0x18
  reg32 MAPR2;      // 0x1C
};
constexpr uint32_t AFIO_MAPR_I2C1_REMAP = 1u << 1;  // I2C1 on PB8/PB9 instead of PB6/PB7
constexpr uint32_t AFIO_EXTICR_FIELD_BITS = 4;       // four lines to a register

struct EXTI_TypeDef {
  reg32 IMR;    // 0x00
  reg32 EMR;    // 0x04
  reg32 RTSR;   // 0x08
  reg32 FTSR;   // 0x0C
  reg32 SWIER;  // 0x10
  reg32 PR;     // 0x14 pending, write 1 to clear
};

// ---------------------------------------------------------------------------
// Timers (RM0041 sections 13 to 16); one layout serves TIM1..TIM17
// ---------------------------------------------------------------------------
struct TIM_TypeDef {
  reg32 CR1;    // 0x00
  reg32 CR2;    // 0x04
  reg32 SMCR;   // 0x08
  reg32 DIER;   // 0x0C
  reg32 SR;     // 0x10 flags, write 0 to clear
  reg32 EGR;    // 0x14
  reg32 CCMR1;  // 0x18
  reg32 CCMR2;  // 0x1C
  reg32 CCER;   // 0x20
  reg32 CNT;    // 0x24
  reg32 PSC;    // 0x28
  reg32 ARR;    // 0x2C
  reg32 RCR;    // 0x30
  reg32 CCR1;   // 0x34
  reg32 CCR2;   // 0x38
  reg32 CCR3;   // 0x3C
  reg32 CCR4;   // 0x40
  reg32 BDTR;   // 0x44
  reg32 DCR;    // 0x48
  reg32 DMAR;   // 0x4C
};
constexpr uint32_t TIM_CR1_CEN = 1u << 0;
constexpr uint32_t TIM_CR1_UDIS = 1u << 1;
constexpr uint32_t TIM_CR1_URS = 1u << 2;
constexpr uint32_t TIM_CR1_OPM = 1u << 3;
constexpr uint32_t TIM_CR1_DIR = 1u << 4;  // 1: down-counting
constexpr uint32_t TIM_DIER_UIE = 1u << 0;
constexpr uint32_t TIM_DIER_UDE = 1u << 8;
constexpr uint32_t TIM_DIER_CC1DE = 1u << 9;
constexpr uint32_t TIM_SR_UIF = 1u << 0;
constexpr uint32_t TIM_SR_CC1IF = 1u << 1;
constexpr uint32_t TIM_EGR_UG = 1u << 0;
constexpr uint32_t TIM_CR1_CMS_MASK = 3u << 5;
constexpr uint32_t TIM_CR1_CKD_MASK = 3u << 8;
// SMCR (TIM2..TIM4; reserved on TIM15..TIM17, which have no slave controller)
constexpr uint32_t TIM_SMCR_SMS_MASK = 7u << 0;
constexpr uint32_t TIM_SMCR_SMS_EXTERNAL_1 = 7u << 0;  // count edges of the trigger input
constexpr uint32_t TIM_SMCR_TS_MASK = 7u << 4;
constexpr uint32_t TIM_SMCR_TS_TI1FP1 = 5u << 4;
constexpr uint32_t TIM_SMCR_ETF_MASK = 0xFu << 8;
constexpr uint32_t TIM_SMCR_ETF_SHIFT = 8;
constexpr uint32_t TIM_SMCR_ETPS_MASK = 3u << 12;
constexpr uint32_t TIM_SMCR_ECE = 1u << 14;  // external clock mode 2: count ETR edges
constexpr uint32_t TIM_SMCR_ETP = 1u << 15;  // 1: ETR inverted, falling edges count
constexpr uint32_t TIM_DIER_CC1IE = 1u << 1;
constexpr uint32_t TIM_SR_CC1OF = 1u << 9;
// CCMR1, channel 1 as input
constexpr uint32_t TIM_CCMR1_CC1S_MASK = 3u << 0;
constexpr uint32_t TIM_CCMR1_CC1S_TI1 = 1u << 0;  // IC1 is TI1
constexpr uint32_t TIM_CCMR1_IC1PSC_MASK = 3u << 2;
constexpr uint32_t TIM_CCMR1_IC1F_MASK = 0xFu << 4;
constexpr uint32_t TIM_CCMR1_IC1F_SHIFT = 4;
constexpr uint32_t TIM_CCER_CC1E = 1u << 0;
constexpr uint32_t TIM_CCER_CC1P = 1u << 1;  // input: 1 captures falling edges

// ---------------------------------------------------------------------------
// Independent watchdog (RM0041 section 18)
// ---------------------------------------------------------------------------
struct IWDG_TypeDef {
  reg32 KR;   // 0x00
  reg32 PR;   // 0x04
  reg32 RLR;  // 0x08
  reg32 SR;   // 0x0C
};
constexpr uint32_t IWDG_KR_RELOAD = 0xAAAA;
constexpr uint32_t IWDG_KR_ACCESS = 0x5555;
constexpr uint32_t IWDG_KR_START = 0xCCCC;
constexpr uint32_t IWDG_PR_MASK = 7;
constexpr uint32_t IWDG_RLR_MASK = 0xFFF;
constexpr uint32_t IWDG_SR_PVU = 1u << 0;
constexpr uint32_t IWDG_SR_RVU = 1u << 1;

// ---------------------------------------------------------------------------
// Power control and backup registers (RM0041 sections 4 and 5)
// ---------------------------------------------------------------------------
struct PWR_TypeDef {
  reg32 CR;   // 0x00
  reg32 CSR;  // 0x04
};
constexpr uint32_t PWR_CR_DBP = 1u << 8;

struct BKP_TypeDef {
  reg32 RESERVED0;  // 0x00
  reg32 DR[10];     // 0x04 DR1 .. 0x28 DR10, 16 bits each
  reg32 RTCCR;      // 0x2C
  reg32 CR;         // 0x30
  reg32 CSR;        // 0x34
};
// Index into BKP_TypeDef::DR for data register n (1-based as in the manual).
[[nodiscard]] constexpr size_t BKP_DR(unsigned n) { return n - 1; }

// ---------------------------------------------------------------------------
// USART (RM0041 section 23)
// ---------------------------------------------------------------------------
struct USART_TypeDef {
  reg32 SR;    // 0x00
  reg32 DR;    // 0x04
  reg32 BRR;   // 0x08
  reg32 CR1;   // 0x0C
  reg32 CR2;   // 0x10
  reg32 CR3;   // 0x14
  reg32 GTPR;  // 0x18
};
constexpr uint32_t USART_SR_PE = 1u << 0;
constexpr uint32_t USART_SR_FE = 1u << 1;
constexpr uint32_t USART_SR_NE = 1u << 2;
constexpr uint32_t USART_SR_ORE = 1u << 3;
constexpr uint32_t USART_SR_IDLE = 1u << 4;
constexpr uint32_t USART_SR_RXNE = 1u << 5;
constexpr uint32_t USART_SR_TC = 1u << 6;
constexpr uint32_t USART_SR_TXE = 1u << 7;
constexpr uint32_t USART_CR1_RE = 1u << 2;
constexpr uint32_t USART_CR1_TE = 1u << 3;
constexpr uint32_t USART_CR1_IDLEIE = 1u << 4;
constexpr uint32_t USART_CR1_RXNEIE = 1u << 5;
constexpr uint32_t USART_CR1_TCIE = 1u << 6;
constexpr uint32_t USART_CR1_TXEIE = 1u << 7;
constexpr uint32_t USART_CR1_PS = 1u << 9;
constexpr uint32_t USART_CR1_PCE = 1u << 10;
constexpr uint32_t USART_CR1_M = 1u << 12;
constexpr uint32_t USART_CR1_UE = 1u << 13;
constexpr uint32_t USART_CR2_STOP_SHIFT = 12;
constexpr uint32_t USART_CR2_STOP_MASK = 3u << 12;  // 0: 1, 1: 0.5, 2: 2, 3: 1.5 stop bits
constexpr uint32_t USART_CR3_RTSE = 1u << 8;
constexpr uint32_t USART_CR3_CTSE = 1u << 9;
constexpr uint32_t USART_BRR_MASK = 0xFFFF;  // DIV_Mantissa[15:4], DIV_Fraction[3:0]

// ---------------------------------------------------------------------------
// I2C (RM0041 section 22)
// ---------------------------------------------------------------------------
struct I2C_TypeDef {
  reg32 CR1;    // 0x00
  reg32 CR2;    // 0x04
  reg32 OAR1;   // 0x08
  reg32 OAR2;   // 0x0C
  reg32 DR;     // 0x10
  reg32 SR1;    // 0x14
  reg32 SR2;    // 0x18
  reg32 CCR;    // 0x1C
  reg32 TRISE;  // 0x20
};
// CR1
constexpr uint32_t I2C_CR1_PE = 1u << 0;
constexpr uint32_t I2C_CR1_SMBUS = 1u << 1;
constexpr uint32_t I2C_CR1_START = 1u << 8;   // cleared by hardware when the start is sent
constexpr uint32_t I2C_CR1_STOP = 1u << 9;    // cleared by hardware when the stop is detected
constexpr uint32_t I2C_CR1_ACK = 1u << 10;
constexpr uint32_t I2C_CR1_POS = 1u << 11;
constexpr uint32_t I2C_CR1_SWRST = 1u << 15;
// CR2
constexpr uint32_t I2C_CR2_FREQ_MASK = 0x3F;  // peripheral clock in MHz, 2..24 on this chip
constexpr uint32_t I2C_CR2_ITERREN = 1u << 8;
constexpr uint32_t I2C_CR2_ITEVTEN = 1u << 9;
constexpr uint32_t I2C_CR2_ITBUFEN = 1u << 10;
// OAR1: bit 14 must be kept at 1 by software (RM0041 22.6.3)
constexpr uint32_t I2C_OAR1_BIT14 = 1u << 14;
constexpr uint32_t I2C_OAR1_ADDMODE = 1u << 15;
// SR1 (event flags read-only, error flags written 0 to clear)
constexpr uint32_t I2C_SR1_SB = 1u << 0;
constexpr uint32_t I2C_SR1_ADDR = 1u << 1;
constexpr uint32_t I2C_SR1_BTF = 1u << 2;
constexpr uint32_t I2C_SR1_STOPF = 1u << 4;
constexpr uint32_t I2C_SR1_RXNE = 1u << 6;
constexpr uint32_t I2C_SR1_TXE = 1u << 7;
constexpr uint32_t I2C_SR1_BERR = 1u << 8;
constexpr uint32_t I2C_SR1_ARLO = 1u << 9;
constexpr uint32_t I2C_SR1_AF = 1u << 10;
constexpr uint32_t I2C_SR1_OVR = 1u << 11;
constexpr uint32_t I2C_SR1_TIMEOUT = 1u << 14;
constexpr uint32_t I2C_SR1_ERRORS = I2C_SR1_BERR | I2C_SR1_ARLO | I2C_SR1_AF | I2C_SR1_OVR | I2C_SR1_TIMEOUT;
// SR2 (read-only)
constexpr uint32_t I2C_SR2_MSL = 1u << 0;
constexpr uint32_t I2C_SR2_BUSY = 1u << 1;
constexpr uint32_t I2C_SR2_TRA = 1u << 2;
// CCR
constexpr uint32_t I2C_CCR_MASK = 0xFFF;
constexpr uint32_t I2C_CCR_DUTY = 1u << 14;
constexpr uint32_t I2C_CCR_FS = 1u << 15;
constexpr uint32_t I2C_TRISE_MASK = 0x3F;

// ---------------------------------------------------------------------------
// ADC (RM0041 section 10) and DAC (section 11)
// ---------------------------------------------------------------------------
struct ADC_TypeDef {
  reg32 SR;      // 0x00
  reg32 CR1;     // 0x04
  reg32 CR2;     // 0x08
  reg32 SMPR1;   // 0x0C
  reg32 SMPR2;   // 0x10
  reg32 JOFR[4]; // 0x14
  reg32 HTR;     // 0x24
  reg32 LTR;     // 0x28
  reg32 SQR1;    // 0x2C
  reg32 SQR2;    // 0x30
  reg32 SQR3;    // 0x34
  reg32 JSQR;    // 0x38
  reg32 JDR[4];  // 0x3C
  reg32 DR;      // 0x4C
};
// SR
constexpr uint32_t ADC_SR_EOC = 1u << 1;     // end of conversion (cleared by reading DR)
constexpr uint32_t ADC_SR_STRT = 1u << 4;    // regular conversion started
// CR1
constexpr uint32_t ADC_CR1_SCAN = 1u << 8;
constexpr uint32_t ADC_CR1_DUALMOD_MASK = 0xFu << 16;  // reserved on the value line: keep 0
// CR2
constexpr uint32_t ADC_CR2_ADON = 1u << 0;    // set again while on: starts a conversion
constexpr uint32_t ADC_CR2_CONT = 1u << 1;
constexpr uint32_t ADC_CR2_CAL = 1u << 2;     // cleared by hardware at the end of calibration
constexpr uint32_t ADC_CR2_RSTCAL = 1u << 3;  // cleared by hardware when the reset is done
constexpr uint32_t ADC_CR2_ALIGN = 1u << 11;  // 1: left-aligned data
constexpr uint32_t ADC_CR2_EXTSEL_MASK = 7u << 17;
constexpr uint32_t ADC_CR2_EXTSEL_SWSTART = 7u << 17;
constexpr uint32_t ADC_CR2_EXTTRIG = 1u << 20;
constexpr uint32_t ADC_CR2_SWSTART = 1u << 22;
// SMPR1 (channels 10-17) and SMPR2 (channels 0-9): 3-bit SMPx fields
constexpr uint32_t ADC_SMPR_FIELD_BITS = 3;
constexpr uint32_t ADC_SMPR_FIELD_MASK = 7;
constexpr uint32_t ADC_SMPR1_FIRST_CHANNEL = 10;
// SQR1 L[3:0]: regular sequence length - 1; SQR3 SQ1[4:0]: first conversion
constexpr uint32_t ADC_SQR1_L_MASK = 0xFu << 20;
constexpr uint32_t ADC_SQR1_L_SHIFT = 20;
constexpr uint32_t ADC_SQR3_SQ1_MASK = 0x1Fu << 0;
constexpr uint32_t ADC_SQR_FIELD_BITS = 5;
constexpr uint32_t ADC_DR_DATA_MASK = 0xFFFF;

struct DAC_TypeDef {
  reg32 CR;        // 0x00
  reg32 SWTRIGR;   // 0x04
  reg32 DHR12R1;   // 0x08
  reg32 DHR12L1;   // 0x0C
  reg32 DHR8R1;    // 0x10
  reg32 DHR12R2;   // 0x14
  reg32 DHR12L2;   // 0x18
  reg32 DHR8R2;    // 0x1C
  reg32 DHR12RD;   // 0x20
  reg32 DHR12LD;   // 0x24
  reg32 DHR8RD;    // 0x28
  reg32 DOR1;      // 0x2C
  reg32 DOR2;      // 0x30
  reg32 SR;        // 0x34
};
// DAC_CR, channel 1 (channel 2 is the same field layout shifted by 16).
constexpr uint32_t DAC_CR_EN1 = 1u << 0;
constexpr uint32_t DAC_CR_BOFF1 = 1u << 1;  // 1: output buffer off
constexpr uint32_t DAC_CR_TEN1 = 1u << 2;
constexpr uint32_t DAC_CR_TSEL1_SHIFT = 3;  // bits 5:3
constexpr uint32_t DAC_CR_TSEL1_MASK = 7u << DAC_CR_TSEL1_SHIFT;
constexpr uint32_t DAC_CR_TSEL1_SWTRIG = 7u << DAC_CR_TSEL1_SHIFT;
constexpr uint32_t DAC_CR_WAVE1_SHIFT = 6;  // bits 7:6
constexpr uint32_t DAC_CR_WAVE1_MASK = 3u << DAC_CR_WAVE1_SHIFT;
constexpr uint32_t DAC_CR_MAMP1_MASK = 0xFu << 8;  // bits 11:8
constexpr uint32_t DAC_CR_DMAEN1 = 1u << 12;
constexpr uint32_t DAC_CR_CH2_SHIFT = 16;
constexpr uint32_t DAC_SWTRIGR_SWTRIG1 = 1u << 0;
constexpr uint32_t DAC_DHR8R1_MASK = 0xFF;
constexpr uint32_t DAC_DOR_MASK = 0xFFF;

// ---------------------------------------------------------------------------
// DMA1 (RM0041 section 9)
// ---------------------------------------------------------------------------
struct DMA_Channel_TypeDef {
  reg32 CCR;       // 0x00
  reg32 CNDTR;     // 0x04
  reg32 CPAR;      // 0x08
  reg32 CMAR;      // 0x0C
  reg32 RESERVED;  // 0x10
};
struct DMA_TypeDef {
  reg32 ISR;                     // 0x00
  reg32 IFCR;                    // 0x04
  DMA_Channel_TypeDef CH[7];     // 0x08 + 20 * (n - 1)
};
constexpr uint32_t DMA_CCR_EN = 1u << 0;
constexpr uint32_t DMA_CCR_TCIE = 1u << 1;
constexpr uint32_t DMA_CCR_HTIE = 1u << 2;
constexpr uint32_t DMA_CCR_TEIE = 1u << 3;
constexpr uint32_t DMA_CCR_DIR = 1u << 4;    // 1: memory to peripheral
constexpr uint32_t DMA_CCR_CIRC = 1u << 5;
constexpr uint32_t DMA_CCR_PINC = 1u << 6;
constexpr uint32_t DMA_CCR_MINC = 1u << 7;
constexpr uint32_t DMA_CCR_PSIZE_SHIFT = 8;  // 0: 8, 1: 16, 2: 32 bits
constexpr uint32_t DMA_CCR_MSIZE_SHIFT = 10;
constexpr uint32_t DMA_CCR_PL_SHIFT = 12;
constexpr uint32_t DMA_CCR_MEM2MEM = 1u << 14;
constexpr uint32_t DMA_CCR_MASK = 0x7FFF;
constexpr uint32_t DMA_CNDTR_MASK = 0xFFFF;
// ISR and IFCR: four flags per channel n at bit 4 * (n - 1).
constexpr uint32_t DMA_ISR_GIF = 1u << 0;
constexpr uint32_t DMA_ISR_TCIF = 1u << 1;
constexpr uint32_t DMA_ISR_HTIF = 1u << 2;
constexpr uint32_t DMA_ISR_TEIF = 1u << 3;
constexpr uint32_t DMA_ISR_CHANNEL_FLAGS = 0xF;
[[nodiscard]] constexpr uint32_t dma_flags_shift(unsigned channel) { return 4u * (channel - 1u); }

// ---------------------------------------------------------------------------
// Layout checks: a wrong offset here would silently address another register.
// ---------------------------------------------------------------------------
static_assert(sizeof(reg32) == 4);
static_assert(offsetof(NVIC_Type, ICER) == 0x080 && offsetof(NVIC_Type, IPR) == 0x300);
static_assert(offsetof(SCB_Type, SHPR) == 0x18 && offsetof(SCB_Type, AFSR) == 0x3C);
static_assert(offsetof(ITM_Type, TER) == 0xE00 && offsetof(ITM_Type, TCR) == 0xE80);
static_assert(offsetof(RCC_TypeDef, CSR) == 0x24 && offsetof(RCC_TypeDef, CFGR2) == 0x2C);
static_assert(offsetof(GPIO_TypeDef, LCKR) == 0x18);
static_assert(offsetof(AFIO_TypeDef, MAPR2) == 0x1C);
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24 && offsetof(TIM_TypeDef, DMAR) == 0x4C);
static_assert(offsetof(BKP_TypeDef, DR) == 0x04 && offsetof(BKP_TypeDef, CSR) == 0x34);
static_assert(offsetof(USART_TypeDef, GTPR) == 0x18);
static_assert(offsetof(I2C_TypeDef, TRISE) == 0x20);
static_assert(offsetof(ADC_TypeDef, DR) == 0x4C);
static_assert(offsetof(DAC_TypeDef, SR) == 0x34);
static_assert(offsetof(DMA_TypeDef, CH[6]) == 0x80);

// ---------------------------------------------------------------------------
// Peripheral instances. These stay macros so that `USART1->CR1` reads as in
// the manual; periph<T>() is the platform's address translation.
// ---------------------------------------------------------------------------
#define SysTick (periph<SysTick_Type>(SYSTICK_BASE))
#define NVIC (periph<NVIC_Type>(NVIC_BASE))
#define SCB (periph<SCB_Type>(SCB_BASE))
#define CoreDebug (periph<CoreDebug_Type>(COREDEBUG_BASE))
#define ITM (periph<ITM_Type>(ITM_BASE))
#define DBGMCU (periph<DBGMCU_Type>(DBGMCU_BASE))
#define RCC (periph<RCC_TypeDef>(RCC_BASE))
#define FLASH (periph<FLASH_TypeDef>(FLASH_R_BASE))
#define GPIOA (periph<GPIO_TypeDef>(GPIOA_BASE))
#define GPIOB (periph<GPIO_TypeDef>(GPIOB_BASE))
#define GPIOC (periph<GPIO_TypeDef>(GPIOC_BASE))
#define GPIOD (periph<GPIO_TypeDef>(GPIOD_BASE))
#define AFIO (periph<AFIO_TypeDef>(AFIO_BASE))
#define EXTI (periph<EXTI_TypeDef>(EXTI_BASE))
#define TIM1 (periph<TIM_TypeDef>(TIM1_BASE))
#define TIM2 (periph<TIM_TypeDef>(TIM2_BASE))
#define TIM3 (periph<TIM_TypeDef>(TIM3_BASE))
#define TIM4 (periph<TIM_TypeDef>(TIM4_BASE))
#define TIM7 (periph<TIM_TypeDef>(TIM7_BASE))
#define TIM17 (periph<TIM_TypeDef>(TIM17_BASE))
#define IWDG (periph<IWDG_TypeDef>(IWDG_BASE))
#define PWR (periph<PWR_TypeDef>(PWR_BASE))
#define BKP (periph<BKP_TypeDef>(BKP_BASE))
#define USART1 (periph<USART_TypeDef>(USART1_BASE))
#define USART2 (periph<USART_TypeDef>(USART2_BASE))
#define I2C1 (periph<I2C_TypeDef>(I2C1_BASE))
#define ADC1 (periph<ADC_TypeDef>(ADC1_BASE))
#define DAC (periph<DAC_TypeDef>(DAC_BASE))
#define DMA1 (periph<DMA_TypeDef>(DMA1_BASE))
#define DMA1_Channel7 (&DMA1->CH[6])
