#include "io.h"

#include "stm32f100.h"

void io_oc_init() {
  GPIO_InitTypeDef init{};
  init.GPIO_Pin = GPIO_Pin_11;
  init.GPIO_Mode = GPIO_Mode_Out_PP;
  init.GPIO_Speed = GPIO_Speed_50MHz;
  GPIO_Init(GPIOA, &init);
}

void io_oc_output_low() { GPIO_SetBits(GPIOA, GPIO_Pin_11); }
