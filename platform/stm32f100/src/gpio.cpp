// GPIO port operations.
#include "stm32f100.h"

namespace {
constexpr uint8_t MODE_OUTPUT_FLAG = 0x10;
constexpr uint8_t MODE_PULL_DOWN = 0x20;
constexpr uint8_t MODE_PULL_UP = 0x40;
// Only these bits of the mode byte reach the port register; the flags above steer GPIO_Init and
// are never written to it.
constexpr uint8_t MODE_CNF_BITS = 0x0C;
}  // namespace

void GPIO_Init(GPIO_TypeDef* gpio, const GPIO_InitTypeDef* init) {
  const uint8_t mode = init->GPIO_Mode;
  uint32_t field = mode & MODE_CNF_BITS;
  // The speed fills the low bits of the field for outputs only. For inputs they stay 0, which is
  // what marks the pin as an input.
  if ((mode & MODE_OUTPUT_FLAG) != 0) {
    field |= init->GPIO_Speed;
  }
  for (uint32_t pin = 0; pin < 16; ++pin) {
    if ((init->GPIO_Pin & (1u << pin)) == 0) {
      continue;
    }
    // Pin 11 lands in CRH with 11 & 7 = 3, the fourth field.
    reg32& cr = pin < 8 ? gpio->CRL : gpio->CRH;
    const uint32_t shift = (pin & 7u) * GPIO_CR_FIELD_BITS;
    cr = (cr & ~(GPIO_CR_FIELD_MASK << shift)) | (field << shift);
    // An input with pull takes its direction from the output register.
    if ((mode & MODE_PULL_UP) != 0) {
      gpio->BSRR = 1u << pin;
    } else if ((mode & MODE_PULL_DOWN) != 0) {
      gpio->BRR = 1u << pin;
    }
  }
}

// Zero bits written to BSRR or BRR have no effect, so other pins are untouched without a
// read-modify-write.
void GPIO_SetBits(GPIO_TypeDef* gpio, uint16_t pins) { gpio->BSRR = pins; }
void GPIO_ResetBits(GPIO_TypeDef* gpio, uint16_t pins) { gpio->BRR = pins; }

uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* gpio, uint16_t pin) {
  return (gpio->IDR & pin) != 0 ? Bit_SET : Bit_RESET;
}

uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* gpio, uint16_t pin) {
  return (gpio->ODR & pin) != 0 ? Bit_SET : Bit_RESET;
}
