// DHT22 exchange: start signal in the loop, bit timing in the EXTI4 interrupt.
#include "drivers/_dht22.h"

#include <cstring>

#include "board_pins.h"
#include "drivers/gpio_conf.h"
#include "drivers/dallas.h"
#include "station_interface.h"

// Reads the sensor in two halves: dht22_comm sends the start signal and checks for the response
// while the caller waits, then the edge interrupt times the bits in the background. dht22State
// carries the exchange from one to the other, and once it says DHT22_STATE_DATA_RDY, dht22_decode
// turns the times into values. dht22_timeout_keeper ends an exchange whose edges stop coming. The
// 5 us countdown delay_5us and its timer are shared with the one-wire driver, so the two must not
// run at the same time.
volatile uint8_t dht22State = DHT22_STATE_IDLE;
// Holds the time between falling edges in 5 us ticks, until dht22_decode overwrites each entry
// with its bit.
volatile uint8_t bitsDuration[DHT22_EDGES];

namespace {

constexpr const board_pin_t& DHT22_PIN = board_pin(BOARD_DHT22);
constexpr uint16_t DHT22_MASK = board_pin_mask(DHT22_PIN);
constexpr uint32_t DHT22_EXTI_LINE = 1u << DHT22_PIN.pin;
static_assert(DHT22_PIN.port == 'C' && DHT22_PIN.pin == 4, "the DHT22 interrupt is EXTI line 4 from port C");

// Open drain while the loop sends the start signal, an input while the sensor answers.
constexpr uint8_t PORT_out = GPOD_OUTPUT_50MHZ;
constexpr uint8_t PORT_in = FLOATING_INPUT;
static_assert(DHT22_PIN.mode == PORT_out);
constexpr EXTI_InitTypeDef exti{DHT22_EXTI_LINE, EXTI_Mode_Interrupt, EXTI_Trigger_Falling, ENABLE};
constexpr EXTI_InitTypeDef exti_disable{DHT22_EXTI_LINE, EXTI_Mode_Interrupt, EXTI_Trigger_Falling, DISABLE};

// The next entry of bitsDuration to fill.
volatile uint8_t currentBit = 0;
uint8_t bytes[DHT22_BYTES];

GPIO_TypeDef* port() { return board_gpio(DHT22_PIN); }
void pin_mode(uint8_t mode) { Configure_GPIO(port(), DHT22_PIN.pin, mode); }
// Released, the pull-up holds the line high.
void line_release() { port()->BSRR = DHT22_MASK; }
// The upper half of BSRR clears pins: for pin 4 this writes bit 20. A single write leaves the
// port's other pins alone, even if an interrupt changes them meanwhile.
void line_low() { port()->BSRR = static_cast<uint32_t>(DHT22_MASK) << 16; }

void line_off() {
  EXTI->FTSR &= ~DHT22_EXTI_LINE;
  EXTI->IMR &= ~DHT22_EXTI_LINE;
  NVIC_DisableIRQ(EXTI4_IRQn);
}

}  // namespace

void dht22_init() {
  for (volatile uint8_t& d : bitsDuration) {
    d = 0;
  }
  std::memset(bytes, 0, sizeof bytes);
  currentBit = 0;
  pin_mode(PORT_out);
  line_release();
  dht22State = DHT22_STATE_IDLE;
}

// A null argument is allowed. It is written only when the sensor does not answer; values come
// later, from dht22_decode.
void dht22_comm(dht22Values* in) {
  dht22_init();
  dht22State = DHT22_STATE_COMMS;
  pin_mode(PORT_out);
  line_release();
  dallas_config_timer();
  line_low();
  dallas_wait_ticks(DHT22_START_SIG_DURATION);
  // The part answers 20 to 40 us after the release with 80 us low: looked
  // for at 60 us, which no handler may stretch past the answer.
  const uint32_t saved = dallas_slot_open();
  line_release();
  pin_mode(PORT_in);
  dallas_wait_ticks(DHT22_WAITING_FOR_START_RESP_DURATION);
  const bool answered = (port()->IDR & DHT22_MASK) == 0;
  dallas_slot_close(saved);
  if (!answered) {
    dht22State = DHT22_STATE_TIMEOUT;
    dallas_deconfig_timer();
    if (in != nullptr) {
      in->qf = DHT22_QF_UNAVALIABLE;
    }
    return;
  }
  GPIO_EXTILineConfig(GPIO_PortSourceGPIOC, GPIO_PinSource4);
  EXTI_Init(&exti);
  EXTI->FTSR |= DHT22_EXTI_LINE;
  EXTI->IMR |= DHT22_EXTI_LINE;
  NVIC_EnableIRQ(EXTI4_IRQn);
  // Loaded before the state changes, because dht22_timeout_keeper takes a countdown of 0 in
  // DHT22_STATE_COMMS_IRQ for a stall. The handler ignores edges until the state is set.
  delay_5us = DHT22_INTERRUPT_DURATION;
  dht22State = DHT22_STATE_COMMS_IRQ;
}

void dht22_irq_handler() {
  if (dht22State != DHT22_STATE_COMMS_IRQ) {
    return;
  }
  const uint8_t n = currentBit;
  if (n < DHT22_EDGES) {
    // The countdown runs downwards, so the difference is the time since the last edge: 24 counts
    // gone are stored as 24, which is 120 us.
    bitsDuration[n] = static_cast<uint8_t>(DHT22_INTERRUPT_DURATION - delay_5us);
    currentBit = static_cast<uint8_t>(n + 1);
  }
  // Reloading also restarts the time-out, which therefore limits the gap between two edges and not
  // the whole exchange.
  delay_5us = DHT22_INTERRUPT_DURATION;
  if (currentBit >= DHT22_EDGES) {
    line_off();
    currentBit = 0;
    pin_mode(PORT_out);
    line_release();
    dht22State = DHT22_STATE_DATA_RDY;
    dallas_deconfig_timer();
  }
}

// Run it once per exchange, as the durations are replaced by bits in place.
void dht22_decode(dht22Values* data) {
  if (data == nullptr) {
    return;
  }
  for (volatile uint8_t& d : bitsDuration) {
    d = d > DHT22_MAX_ZERO_DURATION ? 1 : 0;
  }
  for (uint8_t k = 0; k < DHT22_BYTES; ++k) {
    uint8_t b = 0;
    for (uint8_t i = 1; i <= 8; ++i) {
      // Entry 0 ends the sensor's response and is no data bit. Byte 1 is built from entries 9 to
      // 16, highest bit first.
      b = static_cast<uint8_t>((b << 1) | bitsDuration[8 * k + i]);
    }
    bytes[k] = b;
  }
  const uint16_t humidity_tenths = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  data->humidity = static_cast<uint8_t>(humidity_tenths / 10);
  // The sensor sends sign and magnitude: 0x80 0x65 is 101 tenths below zero, stored as 0xFF9B, the
  // two's complement of -10.1 degC in tenths.
  const uint16_t magnitude = static_cast<uint16_t>(((bytes[2] & 0x7F) << 8) | bytes[3]);
  const bool below_zero = (bytes[2] & 0x80) != 0;
  data->scaledTemperature = below_zero ? static_cast<uint16_t>(-magnitude) : magnitude;
  const uint8_t sum = static_cast<uint8_t>(bytes[0] + bytes[1] + bytes[2] + bytes[3]);
  // A good checksum over values the part cannot measure is no reading either.
  const bool in_range = humidity_tenths <= DHT22_MAX_HUMIDITY_TENTHS &&
                        magnitude <= (below_zero ? DHT22_MIN_TEMPERATURE_TENTHS_BELOW_ZERO : DHT22_MAX_TEMPERATURE_TENTHS);
  // The values are written even when they are degraded, so the caller has to look at qf.
  data->qf = sum == bytes[4] && in_range ? DHT22_QF_FULL : DHT22_QF_DEGRADATED;
  dht22State = DHT22_STATE_DATA_DECD;
}

void dht22_timeout_keeper() {
  const uint8_t s = dht22State;
  if ((s == DHT22_STATE_COMMS || s == DHT22_STATE_COMMS_IRQ) && delay_5us == 0) {
    // dht22_init leaves the state idle, so it must come before dht22_stalled, which sets the final
    // DHT22_STATE_TIMEOUT.
    dht22_init();
    dht22_stalled();
  }
}

void dht22_stalled() {
  EXTI_Init(&exti_disable);
  line_off();
  // This also switches the interrupts back on that dallas_config_timer turned off.
  dallas_deconfig_timer();
  dht22State = DHT22_STATE_TIMEOUT;
}
