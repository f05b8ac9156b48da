// USART line set-up.
#include "stm32f100.h"

// Only the frame format, direction and flow control fields are replaced; the remaining control
// bits, including the USART enable, keep their state.
void USART_Init(USART_TypeDef* usart, const USART_InitTypeDef* init) {
  usart->CR2 = (usart->CR2 & ~USART_CR2_STOP_MASK) | (init->USART_StopBits & USART_CR2_STOP_MASK);
  constexpr uint32_t cr1_fields = USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE;
  const uint32_t cr1 = (init->USART_WordLength & USART_CR1_M) | (init->USART_Parity & (USART_CR1_PCE | USART_CR1_PS)) |
                       (init->USART_Mode & (USART_CR1_TE | USART_CR1_RE));
  usart->CR1 = (usart->CR1 & ~cr1_fields) | cr1;
  constexpr uint32_t cr3_fields = USART_CR3_RTSE | USART_CR3_CTSE;
  usart->CR3 = (usart->CR3 & ~cr3_fields) | (init->USART_HardwareFlowControl & cr3_fields);
  // The divisor is computed from SystemCoreClock as it stands now, so SystemInit must have run,
  // and a later clock change needs a new call.
  usart->BRR = usart_brr(SystemCoreClock, init->USART_BaudRate);
}
