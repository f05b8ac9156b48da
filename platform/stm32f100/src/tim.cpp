// Timer operations: time base, input capture of channel 1, external clocks.
#include "stm32f100.h"

namespace {

// Ties a timer to its reset bit. The base is kept as an integer because a constant expression
// cannot cast it to a pointer, and the member pointer selects the APB1 or APB2 reset register. The
// table fills the bit from the clock-enable constants, since both registers use the same bit
// positions.
struct TimerReset {
  uintptr_t base;
  reg32 RCC_TypeDef::*rstr;
  uint32_t bit;
};

// The reset lines of the timers this station uses.
constexpr TimerReset TIMER_RESETS[] = {
    {TIM2_BASE, &RCC_TypeDef::APB1RSTR, RCC_APB1ENR_TIM2EN},   {TIM3_BASE, &RCC_TypeDef::APB1RSTR, RCC_APB1ENR_TIM3EN},
    {TIM4_BASE, &RCC_TypeDef::APB1RSTR, RCC_APB1ENR_TIM4EN},   {TIM7_BASE, &RCC_TypeDef::APB1RSTR, RCC_APB1ENR_TIM7EN},
    {TIM17_BASE, &RCC_TypeDef::APB2RSTR, RCC_APB2ENR_TIM17EN},
};

}  // namespace

// Setting and then clearing the reset bit returns all registers of the timer to their reset
// values; left set, it would hold the timer in reset. A timer that is not in the table is silently
// left alone.
void TIM_DeInit(TIM_TypeDef* tim) {
  for (const TimerReset& r : TIMER_RESETS) {
    if (periph<TIM_TypeDef>(r.base) == tim) {
      RCC->*r.rstr |= r.bit;
      RCC->*r.rstr &= ~r.bit;
    }
  }
}

void TIM_TimeBaseStructInit(TIM_TimeBaseInitTypeDef* init) {
  init->TIM_Prescaler = 0;
  init->TIM_CounterMode = TIM_CounterMode_Up;
  init->TIM_Period = 0xFFFF;
  init->TIM_ClockDivision = TIM_CKD_DIV1;
  init->TIM_RepetitionCounter = 0;
}

void TIM_TimeBaseInit(TIM_TypeDef* tim, const TIM_TimeBaseInitTypeDef* init) {
  tim->CR1 = (tim->CR1 & ~(TIM_CR1_DIR | TIM_CR1_CMS_MASK | TIM_CR1_CKD_MASK)) | init->TIM_CounterMode |
             init->TIM_ClockDivision;
  tim->ARR = init->TIM_Period;
  tim->PSC = init->TIM_Prescaler;
  tim->RCR = init->TIM_RepetitionCounter;
  // The prescaler only takes effect at an update event; the flag the event
  // raises would read as an overflow that never happened.
  tim->EGR = TIM_EGR_UG;
  // Status flags are cleared by writing 0 and ignore a written 1, so the inverted mask clears UIF
  // alone without losing another flag that arrives meanwhile.
  tim->SR = ~TIM_SR_UIF;
}

// Feeds the counter from an input routed through channel 1: filter and edge are set up first, then
// the slave controller is switched to count edges of the selected trigger.
void TIM_TIxExternalClockConfig(TIM_TypeDef* tim, uint16_t source, uint16_t polarity, uint16_t filter) {
  tim->CCER &= ~TIM_CCER_CC1E;  // CC1S and the polarity are written with the channel off
  tim->CCMR1 = (tim->CCMR1 & ~(TIM_CCMR1_CC1S_MASK | TIM_CCMR1_IC1PSC_MASK | TIM_CCMR1_IC1F_MASK)) |
               TIM_CCMR1_CC1S_TI1 | ((uint32_t{filter} << TIM_CCMR1_IC1F_SHIFT) & TIM_CCMR1_IC1F_MASK);
  tim->CCER = (tim->CCER & ~TIM_CCER_CC1P) | (polarity & TIM_CCER_CC1P) | TIM_CCER_CC1E;
  tim->SMCR = (tim->SMCR & ~(TIM_SMCR_TS_MASK | TIM_SMCR_SMS_MASK)) | (source & TIM_SMCR_TS_MASK) |
              TIM_SMCR_SMS_EXTERNAL_1;
}

// ECE clocks the counter from the ETR pin independently of the slave mode, so the SMS and TS
// fields are left as they are.
void TIM_ETRClockMode2Config(TIM_TypeDef* tim, uint16_t prescaler, uint16_t polarity, uint16_t filter) {
  tim->SMCR = (tim->SMCR & ~(TIM_SMCR_ETF_MASK | TIM_SMCR_ETPS_MASK | TIM_SMCR_ETP)) | (prescaler & TIM_SMCR_ETPS_MASK) |
              (polarity & TIM_SMCR_ETP) | ((uint32_t{filter} << TIM_SMCR_ETF_SHIFT) & TIM_SMCR_ETF_MASK) |
              TIM_SMCR_ECE;
}

void TIM_Cmd(TIM_TypeDef* tim, FunctionalState state) {
  if (state == ENABLE) {
    tim->CR1 |= TIM_CR1_CEN;
  } else {
    tim->CR1 &= ~TIM_CR1_CEN;
  }
}

void TIM_DMACmd(TIM_TypeDef* tim, uint16_t sources, FunctionalState state) {
  if (state == ENABLE) {
    tim->DIER |= sources;
  } else {
    tim->DIER &= ~uint32_t{sources};
  }
}

// DIER holds interrupt and DMA request enables side by side, so the same update serves both and
// the bits in sources decide which is meant.
void TIM_ITConfig(TIM_TypeDef* tim, uint16_t sources, FunctionalState state) { TIM_DMACmd(tim, sources, state); }

void TIM_SetCounter(TIM_TypeDef* tim, uint16_t counter) { tim->CNT = counter; }

uint16_t TIM_GetCounter(TIM_TypeDef* tim) { return static_cast<uint16_t>(tim->CNT); }
