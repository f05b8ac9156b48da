// Pin mode fields written by Configure_GPIO.
#include <gtest/gtest.h>

#include "drivers/gpio_conf.h"
#include "vm/board.h"

namespace {

// Each pin has a four-bit field: pins 0 to 7 in CRL, 8 to 15 in CRH, at 4 * (pin % 8). Pin 9 is
// therefore in CRH at shift 4, pin 6 in CRL at shift 24.
struct Case {
  char port;
  uint8_t pin;
  uint8_t conf;
  bool high_register;
  uint32_t shift;
};

class ConfigureGpio : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    vm::power_on();
    // The ports need their clocks before the test writes to their registers.
    RCC->APB2ENR = RCC_APB2ENR_IOPAEN | RCC_APB2ENR_IOPBEN;
  }
};

TEST_P(ConfigureGpio, ChangesOnlyThePinsField) {
  const Case c = GetParam();
  GPIO_TypeDef* gpio = c.port == 'A' ? GPIOA : GPIOB;
  gpio->CRL = 0x44444444;
  gpio->CRH = 0x44444444;
  Configure_GPIO(gpio, c.pin, c.conf);
  // Clears the pin's four bits in the starting pattern and puts conf in their place; the other
  // seven fields must still read 4.
  const uint32_t expected = (0x44444444u & ~(0xFu << c.shift)) | (uint32_t{c.conf} << c.shift);
  EXPECT_EQ(static_cast<uint32_t>(c.high_register ? gpio->CRH : gpio->CRL), expected);
  EXPECT_EQ(static_cast<uint32_t>(c.high_register ? gpio->CRL : gpio->CRH), 0x44444444u);
}

INSTANTIATE_TEST_SUITE_P(Fields, ConfigureGpio,
                         ::testing::Values(Case{'A', 9, AFPP_OUTPUT_2MHZ, true, 4},
                                           Case{'B', 6, AFOD_OUTPUT_2MHZ, false, 24},
                                           Case{'A', 8, GPPP_OUTPUT_2MHZ, true, 0},
                                           Case{'A', 7, PUD_INPUT, false, 28},
                                           Case{'A', 15, GPPP_OUTPUT_50MHZ, true, 28},
                                           Case{'A', 0, ANALOG_MODE, false, 0}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           // Port and pin make the test name, such as PA9, so a pin may appear
                           // only once in the table.
                           return std::string("P") + p.param.port + std::to_string(p.param.pin);
                         });

}  // namespace
