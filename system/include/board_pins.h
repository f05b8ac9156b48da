// The board's pins: every pin the station uses, with its function, place,
// mode (the CNF/MODE code of Configure_GPIO) and the level that means "on"
// (pressed, transmitting, lit, powered, driving the bus). The drivers that own
// a fixed pin, the start-up and the virtual board all read it here, so each
// pin number is written once; drivers that are handed their pins (the serial
// driver's transmit enable, the one-wire bus) get them from the start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drivers/gpio_conf.h"
#include "stm32f100.h"

enum board_function_t : uint8_t {
  BOARD_WX_BUTTON,         // weather-to-host button
  BOARD_HOST_TX,           // USART1 to the host
  BOARD_HOST_RX,
  BOARD_BUS_TX,            // USART2 to the RS-485 sensor bus
  BOARD_BUS_RX,
  BOARD_RS485_TE,          // RS-485 transmit enable of the sensor bus
  BOARD_WATCHDOG_TOGGLE,   // inverted for an external watchdog
  BOARD_OPEN_COLLECTOR,    // high: the open-collector stage conducts
  BOARD_LED_UPPER,         // receive carrier
  BOARD_LED_BOTTOM,
  BOARD_PTT,
  BOARD_AUDIO_OUT,         // DAC channel 1
  BOARD_AUDIO_IN,          // ADC1 channel 11
  BOARD_ONEWIRE_OUT,       // one-wire bus, split pins: this one pulls low ...
  BOARD_ONEWIRE_IN,        // ... and the next pin up reads the line back
  BOARD_I2C_SCL,
  BOARD_I2C_SDA,
  BOARD_DHT22,             // open drain while starting an exchange, input while receiving
  BOARD_ANEMOMETER,        // speed pulses, TIM17 channel 1 capture
  BOARD_VANE,              // vane frequency, TIM3 external trigger
  BOARD_SENSOR_SUPPLY_1,   // switched on first, never cycled
  BOARD_SENSOR_SUPPLY_2,   // the supply the sensor watchdog cycles
  BOARD_FUNCTION_COUNT,
};

enum board_level_t : uint8_t { BOARD_ACTIVE_LOW = 0, BOARD_ACTIVE_HIGH = 1 };

struct board_pin_t {
  board_function_t function;
  char port;    // 'A'..'D'
  uint8_t pin;  // 0..15
  uint8_t mode;
  board_level_t active;
};

// Board revision C. Serial data lines count a high level as a 1 bit.
inline constexpr std::array<board_pin_t, BOARD_FUNCTION_COUNT> board_pins{{
    {BOARD_WX_BUTTON, 'A', 0, FLOATING_INPUT, BOARD_ACTIVE_HIGH},
    {BOARD_HOST_TX, 'A', 9, AFPP_OUTPUT_2MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_HOST_RX, 'A', 10, PUD_INPUT, BOARD_ACTIVE_HIGH},
    {BOARD_BUS_TX, 'A', 2, AFPP_OUTPUT_2MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_BUS_RX, 'A', 3, PUD_INPUT, BOARD_ACTIVE_HIGH},
    {BOARD_RS485_TE, 'A', 8, GPPP_OUTPUT_2MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_WATCHDOG_TOGGLE, 'A', 12, GPPP_OUTPUT_2MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_OPEN_COLLECTOR, 'A', 11, GPPP_OUTPUT_50MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_LED_UPPER, 'C', 8, GPPP_OUTPUT_50MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_LED_BOTTOM, 'C', 9, GPPP_OUTPUT_50MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_PTT, 'C', 3, GPPP_OUTPUT_50MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_AUDIO_OUT, 'A', 4, ANALOG_MODE, BOARD_ACTIVE_HIGH},
    {BOARD_AUDIO_IN, 'C', 1, ANALOG_MODE, BOARD_ACTIVE_HIGH},
    {BOARD_ONEWIRE_OUT, 'C', 11, GPOD_OUTPUT_50MHZ, BOARD_ACTIVE_LOW},
    {BOARD_ONEWIRE_IN, 'C', 12, FLOATING_INPUT, BOARD_ACTIVE_HIGH},
    {BOARD_I2C_SCL, 'B', 6, AFOD_OUTPUT_2MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_I2C_SDA, 'B', 7, AFOD_OUTPUT_2MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_DHT22, 'C', 4, GPOD_OUTPUT_50MHZ, BOARD_ACTIVE_LOW},
    {BOARD_ANEMOMETER, 'B', 9, FLOATING_INPUT, BOARD_ACTIVE_HIGH},
    {BOARD_VANE, 'D', 2, FLOATING_INPUT, BOARD_ACTIVE_HIGH},
    {BOARD_SENSOR_SUPPLY_1, 'A', 6, GPPP_OUTPUT_50MHZ, BOARD_ACTIVE_HIGH},
    {BOARD_SENSOR_SUPPLY_2, 'B', 8, GPPP_OUTPUT_50MHZ, BOARD_ACTIVE_HIGH},
}};

// The entry of `function`; table order is function order (checked below).
consteval const board_pin_t& board_pin(board_function_t function) { return board_pins[function]; }

[[nodiscard]] constexpr uintptr_t board_port_base(char port) {
  return GPIOA_BASE + static_cast<uintptr_t>(port - 'A') * (GPIOB_BASE - GPIOA_BASE);
}
[[gnu::always_inline]] inline GPIO_TypeDef* board_gpio(const board_pin_t& p) {
  return periph<GPIO_TypeDef>(board_port_base(p.port));
}
[[nodiscard]] constexpr uint16_t board_pin_mask(const board_pin_t& p) { return static_cast<uint16_t>(1u << p.pin); }

// Always inlined: with the pin a constant, each is the one register access it
// stands for, also in the tone interrupt.
// Sets the pin's mode from the table.
[[gnu::always_inline]] inline void board_pin_configure(const board_pin_t& p) {
  Configure_GPIO(board_gpio(p), p.pin, p.mode);
}
// Drives an output to its active (`on`) or idle level with one write of the
// bit set/reset register, so an interrupt that drives another pin of the port
// at the same time is never undone.
[[gnu::always_inline]] inline void board_pin_write(const board_pin_t& p, bool on) {
  const uint32_t mask = board_pin_mask(p);
  board_gpio(p)->BSRR = on == (p.active == BOARD_ACTIVE_HIGH) ? mask : mask << 16;
}
// Inverts an output.
[[gnu::always_inline]] inline void board_pin_toggle(const board_pin_t& p) {
  const uint32_t mask = board_pin_mask(p);
  board_gpio(p)->BSRR = (board_gpio(p)->ODR & mask) != 0 ? mask << 16 : mask;
}
// True when the pin shows its active level.
[[gnu::always_inline]] inline bool board_pin_active(const board_pin_t& p) {
  return ((board_gpio(p)->IDR & board_pin_mask(p)) != 0) == (p.active == BOARD_ACTIVE_HIGH);
}

namespace board_pins_check {
constexpr bool valid() {
  for (size_t i = 0; i < board_pins.size(); ++i) {
    const board_pin_t& p = board_pins[i];
    if (p.function != i || p.port < 'A' || p.port > 'D' || p.pin > 15 || p.mode > GPIO_CR_FIELD_MASK) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (board_pins[j].port == p.port && board_pins[j].pin == p.pin) {
        return false;
      }
    }
  }
  return true;
}
}  // namespace board_pins_check
static_assert(board_pins_check::valid(), "board_pins: one entry per function in function order, each pin once");
static_assert(board_port_base('D') == GPIOD_BASE);
static_assert(board_pin(BOARD_ONEWIRE_IN).port == board_pin(BOARD_ONEWIRE_OUT).port &&
                  board_pin(BOARD_ONEWIRE_IN).pin == board_pin(BOARD_ONEWIRE_OUT).pin + 1,
              "the one-wire input is the pin above the output on the same port");
static_assert(board_pin(BOARD_LED_UPPER).port == board_pin(BOARD_LED_BOTTOM).port,
              "both LEDs on one port: start-up switches them together");
