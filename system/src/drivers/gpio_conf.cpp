#include "drivers/gpio_conf.h"

void Configure_GPIO(GPIO_TypeDef* gpio, uint8_t pin, uint8_t conf) {
  reg32& cr = pin < 8 ? gpio->CRL : gpio->CRH;
  const uint32_t shift = (pin & 7u) * GPIO_CR_FIELD_BITS;
  // Two read-modify-writes: the pin passes through analog input (0) between
  // them, never through another output mode.
  cr &= ~(GPIO_CR_FIELD_MASK << shift);
  cr |= static_cast<uint32_t>(conf & GPIO_CR_FIELD_MASK) << shift;
}
