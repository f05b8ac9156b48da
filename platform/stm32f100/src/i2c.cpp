// I2C peripheral set-up (RM0041 section 22.6).
#include "stm32f100.h"

namespace {
// Standard-mode rise time, 1000 ns, in peripheral clocks plus one.
constexpr uint32_t i2c_trise(uint32_t pclk_mhz) { return pclk_mhz + 1; }
}  // namespace

void I2C_StructInit(I2C_InitTypeDef* init) {
  init->I2C_ClockSpeed = 5000;
  init->I2C_Mode = I2C_Mode_I2C;
  init->I2C_DutyCycle = I2C_DutyCycle_2;
  init->I2C_OwnAddress1 = 0;
  init->I2C_Ack = I2C_Ack_Disable;
  init->I2C_AcknowledgedAddress = I2C_AcknowledgedAddress_7bit;
}

void I2C_Init(I2C_TypeDef* i2c, const I2C_InitTypeDef* init) {
  // APB1 runs undivided from the core clock (SystemInit).
  const uint32_t pclk_mhz = SystemCoreClock / 1000000u;
  i2c->CR2 = (i2c->CR2 & ~I2C_CR2_FREQ_MASK) | (pclk_mhz & I2C_CR2_FREQ_MASK);
  i2c->CCR = i2c_ccr(SystemCoreClock, init->I2C_ClockSpeed);  // standard mode: FS and DUTY clear
  i2c->TRISE = i2c_trise(pclk_mhz) & I2C_TRISE_MASK;
  i2c->CR1 = (i2c->CR1 & ~(I2C_CR1_SMBUS | I2C_CR1_ACK)) | init->I2C_Ack;
  i2c->OAR1 = init->I2C_AcknowledgedAddress | init->I2C_OwnAddress1;
}

void I2C_Cmd(I2C_TypeDef* i2c, FunctionalState state) {
  if (state == ENABLE) {
    i2c->CR1 |= I2C_CR1_PE;
  } else {
    i2c->CR1 &= ~I2C_CR1_PE;
  }
}
