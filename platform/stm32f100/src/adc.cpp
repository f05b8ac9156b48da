// ADC operations.
#include "stm32f100.h"

namespace {
// These are the CR2 fields ADC_Init owns; it clears them first so settings from an earlier call do
// not linger, and leaves the other CR2 bits, ADON among them, as they were.
constexpr uint32_t CR2_INIT_BITS = ADC_CR2_CONT | ADC_CR2_ALIGN | ADC_CR2_EXTSEL_MASK | ADC_CR2_EXTTRIG;
constexpr uint8_t ADC_SQR3_RANKS = 6;   // ranks 1..6 in SQR3
constexpr uint8_t ADC_SQR2_RANKS = 12;  // ranks 7..12 in SQR2, 13..16 in SQR1
}  // namespace

void ADC_Init(ADC_TypeDef* adc, const ADC_InitTypeDef* init) {
  uint32_t cr1 = adc->CR1 & ~(ADC_CR1_SCAN | ADC_CR1_DUALMOD_MASK);
  if (init->ADC_ScanConvMode == ENABLE) {
    cr1 |= ADC_CR1_SCAN;
  }
  adc->CR1 = cr1;

  uint32_t cr2 = adc->CR2 & ~CR2_INIT_BITS;
  if (init->ADC_ContinuousConvMode == ENABLE) {
    cr2 |= ADC_CR2_CONT;
  }
  cr2 |= (init->ADC_ExternalTrigConv & ADC_CR2_EXTSEL_MASK) | (init->ADC_DataAlign & ADC_CR2_ALIGN);
  adc->CR2 = cr2;

  // The L field holds the sequence length minus one, so 1 channel is stored as 0 and 16 as 15. A
  // count of 0 is taken as 1 instead of wrapping round.
  const uint32_t length = init->ADC_NbrOfChannel > 0 ? init->ADC_NbrOfChannel - 1u : 0u;
  adc->SQR1 = (adc->SQR1 & ~ADC_SQR1_L_MASK) | ((length << ADC_SQR1_L_SHIFT) & ADC_SQR1_L_MASK);
}

void ADC_Cmd(ADC_TypeDef* adc, FunctionalState state) {
  if (state == ENABLE) {
    // The first write of ADON wakes the converter; writing it again while it is set starts a
    // conversion, so a repeated ENABLE is not a no-op.
    adc->CR2 |= ADC_CR2_ADON;
  } else {
    adc->CR2 &= ~ADC_CR2_ADON;
  }
}

// Hardware clears RSTCAL and CAL when the step is done, so the two status functions return true
// while it is still running and callers poll for false.
void ADC_ResetCalibration(ADC_TypeDef* adc) { adc->CR2 |= ADC_CR2_RSTCAL; }
bool ADC_GetResetCalibrationStatus(ADC_TypeDef* adc) { return (adc->CR2 & ADC_CR2_RSTCAL) != 0; }
void ADC_StartCalibration(ADC_TypeDef* adc) { adc->CR2 |= ADC_CR2_CAL; }
bool ADC_GetCalibrationStatus(ADC_TypeDef* adc) { return (adc->CR2 & ADC_CR2_CAL) != 0; }

void ADC_RegularChannelConfig(ADC_TypeDef* adc, uint8_t channel, uint8_t rank, uint8_t sample_time) {
  reg32& smpr = channel >= ADC_SMPR1_FIRST_CHANNEL ? adc->SMPR1 : adc->SMPR2;
  const uint32_t smp_shift =
      (channel >= ADC_SMPR1_FIRST_CHANNEL ? channel - ADC_SMPR1_FIRST_CHANNEL : channel) * ADC_SMPR_FIELD_BITS;
  smpr = (smpr & ~(ADC_SMPR_FIELD_MASK << smp_shift)) | ((sample_time & ADC_SMPR_FIELD_MASK) << smp_shift);

  // The sample time above is already written at this point; a rank outside 1..16 leaves only the
  // sequence untouched.
  if (rank < 1 || rank > 16) {
    return;
  }
  reg32& sqr = rank <= ADC_SQR3_RANKS ? adc->SQR3 : (rank <= ADC_SQR2_RANKS ? adc->SQR2 : adc->SQR1);
  // The slot is the position inside the chosen register: rank 8 goes to SQR2 as 8 - 7 = slot 1,
  // rank 13 to SQR1 as slot 0.
  const uint32_t slot = (rank <= ADC_SQR3_RANKS ? rank - 1u : (rank <= ADC_SQR2_RANKS ? rank - (ADC_SQR3_RANKS + 1u) : rank - (ADC_SQR2_RANKS + 1u)));
  const uint32_t sq_shift = slot * ADC_SQR_FIELD_BITS;
  sqr = (sqr & ~(ADC_SQR3_SQ1_MASK << sq_shift)) | ((channel & ADC_SQR3_SQ1_MASK) << sq_shift);
}

uint16_t ADC_GetConversionValue(ADC_TypeDef* adc) { return static_cast<uint16_t>(adc->DR & ADC_DR_DATA_MASK); }
