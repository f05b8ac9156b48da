// Pin mode helper: writes one pin's 4-bit CNF/MODE field directly.
#pragma once

#include <cstdint>

#include "stm32f100.h"

// Input configurations (CNF of a pin in input mode).
constexpr uint8_t CNF_ANALOG = 0;
constexpr uint8_t CNF_FLOATING = 1;
constexpr uint8_t CNF_INPUT = 2;
constexpr uint8_t CNF_RESERVED = 3;
// Output configurations (CNF of a pin in an output mode).
constexpr uint8_t CNF_GPPP = 0;
constexpr uint8_t CNF_GPOD = 1;
constexpr uint8_t CNF_AFPP = 2;
constexpr uint8_t CNF_AFOD = 3;
// MODE: input, or the output's slew rate.
constexpr uint8_t MODE_INPUT = 0;
constexpr uint8_t MODE_OUTPUT_2MHZ = 1;
constexpr uint8_t MODE_OUTPUT_10MHZ = 2;
constexpr uint8_t MODE_OUTPUT_50MHZ = 3;

[[nodiscard]] constexpr uint8_t gpio_field(uint8_t cnf, uint8_t mode) { return static_cast<uint8_t>((cnf << 2) | mode); }

constexpr uint8_t ANALOG_MODE = gpio_field(CNF_ANALOG, MODE_INPUT);
constexpr uint8_t FLOATING_INPUT = gpio_field(CNF_FLOATING, MODE_INPUT);
constexpr uint8_t PUD_INPUT = gpio_field(CNF_INPUT, MODE_INPUT);
constexpr uint8_t GPPP_OUTPUT_2MHZ = gpio_field(CNF_GPPP, MODE_OUTPUT_2MHZ);
constexpr uint8_t GPPP_OUTPUT_10MHZ = gpio_field(CNF_GPPP, MODE_OUTPUT_10MHZ);
constexpr uint8_t GPPP_OUTPUT_50MHZ = gpio_field(CNF_GPPP, MODE_OUTPUT_50MHZ);
constexpr uint8_t GPOD_OUTPUT_2MHZ = gpio_field(CNF_GPOD, MODE_OUTPUT_2MHZ);
constexpr uint8_t GPOD_OUTPUT_10MHZ = gpio_field(CNF_GPOD, MODE_OUTPUT_10MHZ);
constexpr uint8_t GPOD_OUTPUT_50MHZ = gpio_field(CNF_GPOD, MODE_OUTPUT_50MHZ);
constexpr uint8_t AFPP_OUTPUT_2MHZ = gpio_field(CNF_AFPP, MODE_OUTPUT_2MHZ);
constexpr uint8_t AFPP_OUTPUT_10MHZ = gpio_field(CNF_AFPP, MODE_OUTPUT_10MHZ);
constexpr uint8_t AFPP_OUTPUT_50MHZ = gpio_field(CNF_AFPP, MODE_OUTPUT_50MHZ);
constexpr uint8_t AFOD_OUTPUT_2MHZ = gpio_field(CNF_AFOD, MODE_OUTPUT_2MHZ);
constexpr uint8_t AFOD_OUTPUT_10MHZ = gpio_field(CNF_AFOD, MODE_OUTPUT_10MHZ);
constexpr uint8_t AFOD_OUTPUT_50MHZ = gpio_field(CNF_AFOD, MODE_OUTPUT_50MHZ);

static_assert(PUD_INPUT == 0x8 && AFPP_OUTPUT_2MHZ == 0x9 && AFOD_OUTPUT_2MHZ == 0xD && GPPP_OUTPUT_50MHZ == 0x3);

// Sets the mode field of `pin` (0..15) of `gpio` to `conf` (4 bits); the
// other pins' fields are untouched.
void Configure_GPIO(GPIO_TypeDef* gpio, uint8_t pin, uint8_t conf);
