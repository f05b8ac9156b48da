// DS18B20 one-wire thermometer, bit-banged on the 5 us tick.
#include "drivers/dallas.h"

#include <cstring>

#include "irq_priorities.h"
#include "station_interface.h"
#include "wait_hook.h"

dallas_struct_t dallas{};

namespace {

constexpr uint8_t ONEWIRE_SKIP_ROM = 0xCC;
constexpr uint8_t DS18B20_CONVERT_T = 0x44;
constexpr uint8_t DS18B20_READ_SCRATCHPAD = 0xBE;
constexpr uint8_t DALLAS_CRC_LN = 8;
constexpr uint8_t DALLAS_CRC_POLY_REFLECTED = 0x8C;

// Bus timing in 5 us ticks (DS18B20 data sheet, slot timing).
constexpr int32_t RESET_LOW_TICKS = 100;       // 500 us reset pulse
constexpr int32_t PRESENCE_WAIT_TICKS = 20;    // sample 100 us after release
constexpr int32_t RESET_RECOVERY_TICKS = 100;  // rest of the presence slot
constexpr int32_t WRITE_SHORT_TICKS = 2;       // 10 us
constexpr int32_t WRITE_LONG_TICKS = 13;       // 65 us
// A read slot: low for at least 1 us, sampled within the 15 us a 0 from the
// part is sure to last. Each wait of n ticks lasts n - 1 to n ticks and the
// code between costs a few microseconds more (tools/isr-cycles measures it
// on the image): one tick each way samples at 5 to 12 us.
constexpr int32_t READ_LOW_TICKS = 1;
constexpr int32_t READ_SAMPLE_TICKS = 1;
constexpr int32_t READ_RECOVERY_TICKS = 12;
constexpr int32_t BYTE_RECOVERY_TICKS = 20;
// The countdown's poll (a load, a compare, a branch) takes a few cycles: a
// tick of 120 cycles is over within this many polls, interrupts or not.
constexpr uint32_t POLLS_PER_TICK_MAX = 40;

// TIM2 at 24 MHz: 120 clocks per update is 5 us.
constexpr uint32_t TIM2_ARR_5US = 119;

void line_low() { dallas.GPIOx->BSRR = static_cast<uint32_t>(dallas.GPIO_Pin) << 16; }
void line_release() { dallas.GPIOx->BSRR = dallas.GPIO_Pin; }
bool line_high() { return (dallas.GPIOx->IDR & dallas.GPIO_Pin_input) != 0; }

bool all_bytes(const uint8_t* p, uint8_t len, uint8_t value) {
  for (uint8_t i = 0; i < len; ++i) {
    if (p[i] != value) {
      return false;
    }
  }
  return true;
}

}  // namespace

void dallas_wait_ticks(int32_t n) {
  // Bounded by polls, not by the 10 ms tick, which a slot's timed part holds
  // off: a 5 us tick that never runs ends the wait instead of hanging it.
  uint32_t polls = static_cast<uint32_t>(n) * POLLS_PER_TICK_MAX + POLLS_PER_TICK_MAX;
  delay_5us = n;
  while (delay_5us != 0 && polls-- != 0) {
    platform_wait();
  }
}

uint32_t dallas_slot_open() { return it_hold_from(it_priority(TIM2_IRQn) + 1); }
void dallas_slot_close(uint32_t saved) { it_release(saved); }

void dallas_init(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, uint16_t GPIO_PinSource, dallas_average_t* average) {
  (void)GPIO_PinSource;
  const uint16_t input = static_cast<uint16_t>(GPIO_Pin << 1);
  const GPIO_InitTypeDef out{GPIO_Pin, GPIO_Speed_50MHz, GPIO_Mode_Out_OD};
  GPIO_Init(GPIOx, &out);
  GPIO_SetBits(GPIOx, GPIO_Pin);
  const GPIO_InitTypeDef in{input, GPIO_Speed_50MHz, GPIO_Mode_IN_FLOATING};
  GPIO_Init(GPIOx, &in);
  dallas = dallas_struct_t{GPIOx, GPIO_Pin, input};
  for (float& v : average->values) {
    v = DALLAS_INIT_VALUE;
  }
  average->begin = &average->values[0];
  average->current = &average->values[0];
  average->end = &average->values[DALLAS_AVERAGE_LN - 1];
}

void dallas_config_timer() {
  // With the modem's timers off nothing can stretch a bus slot; TIM1_UP_TIM16
  // has no handler here and goes off with them.
  NVIC_DisableIRQ(TIM4_IRQn);
  NVIC_DisableIRQ(TIM7_IRQn);
  NVIC_DisableIRQ(TIM1_UP_TIM16_IRQn);
  NVIC_SetPriority(TIM2_IRQn, it_priority(TIM2_IRQn));
  TIM2->PSC = 0;
  TIM2->ARR = TIM2_ARR_5US;
  TIM2->CR1 = (TIM2->CR1 & ~TIM_CR1_DIR) | TIM_CR1_CEN;
  TIM2->DIER |= TIM_DIER_UIE;
  NVIC_EnableIRQ(TIM2_IRQn);
}

void dallas_deconfig_timer() {
  TIM2->CR1 &= ~TIM_CR1_CEN;
  NVIC_EnableIRQ(TIM4_IRQn);
  NVIC_EnableIRQ(TIM7_IRQn);
  NVIC_EnableIRQ(TIM1_UP_TIM16_IRQn);
}

char dallas_reset() {
  line_low();
  dallas_wait_ticks(RESET_LOW_TICKS);
  line_release();
  dallas_wait_ticks(PRESENCE_WAIT_TICKS);
  const bool presence = !line_high();
  dallas_wait_ticks(RESET_RECOVERY_TICKS);
  return presence ? 0 : static_cast<char>(-1);
}

void dallas_send_byte(char data) {
  uint8_t bits = static_cast<uint8_t>(data);
  for (int i = 0; i < 8; ++i, bits = static_cast<uint8_t>(bits >> 1)) {
    const bool one = (bits & 1u) != 0;
    // The part samples 15 to 60 us into the slot: a 1 is released before,
    // a 0 held past it. The rest of the slot may stretch.
    const uint32_t saved = dallas_slot_open();
    line_low();
    dallas_wait_ticks(one ? WRITE_SHORT_TICKS : WRITE_LONG_TICKS);
    line_release();
    dallas_slot_close(saved);
    dallas_wait_ticks(one ? WRITE_LONG_TICKS : WRITE_SHORT_TICKS);
  }
}

char dallas_receive_byte() {
  uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    // A 0 from the part is only sure within 15 us of the falling edge.
    const uint32_t saved = dallas_slot_open();
    line_low();
    dallas_wait_ticks(READ_LOW_TICKS);
    line_release();
    dallas_wait_ticks(READ_SAMPLE_TICKS);
    const bool one = line_high();
    dallas_slot_close(saved);
    if (one) {
      byte = static_cast<uint8_t>(byte | (1u << i));
    }
    dallas_wait_ticks(READ_RECOVERY_TICKS);
  }
  dallas_wait_ticks(BYTE_RECOVERY_TICKS);
  return static_cast<char>(byte);
}

float dallas_convert(uint8_t lsb, uint8_t msb) {
  // The part sends a signed count of 1/16 degC. Taken as such, a value the
  // part cannot measure (a damaged scratchpad whose CRC still fits) stays
  // outside the plausible range, where splitting it into a 7-bit integer
  // part and the sign bits would fold it back into the weather's range
  // (0x0F00, 240 degC, would read 112 degC).
  return static_cast<float>(static_cast<int16_t>(lsb | (msb << 8))) * 0.0625f;
}

dallas_qf_t dallas_classify(float t) {
  if (t < DALLAS_PLAUSIBLE_MIN || t > DALLAS_PLAUSIBLE_MAX) {
    return DALLAS_QF_NOT_AVALIABLE;
  }
  if (t < TELEMETRY_MIN_DALLAS || t > TELEMETRY_MAX_DALLAS) {
    return DALLAS_QF_DEGRADATED;
  }
  return DALLAS_QF_FULL;
}

void dallas_start_conversion() {
  dallas_config_timer();
  // Without a device the bus reads back all ones, which the read-out catches.
  (void)dallas_reset();
  dallas_send_byte(static_cast<char>(ONEWIRE_SKIP_ROM));
  dallas_send_byte(static_cast<char>(DS18B20_CONVERT_T));
  dallas_deconfig_timer();
}

float dallas_read_temperature(dallas_qf_t* qf) {
  uint8_t scratchpad[DALLAS_SCRATCHPAD_LN] = {};
  dallas_config_timer();
  (void)dallas_reset();
  dallas_send_byte(static_cast<char>(ONEWIRE_SKIP_ROM));
  dallas_send_byte(static_cast<char>(DS18B20_READ_SCRATCHPAD));
  for (uint8_t& b : scratchpad) {
    b = static_cast<uint8_t>(dallas_receive_byte());
  }
  dallas_deconfig_timer();

  const uint8_t crc = dallas_calculate_crc8(scratchpad, DALLAS_CRC_LN);
  constexpr uint8_t CHECKED = 7;  // bytes 0..6: all zeros or all ones is a dead or stuck bus
  if (all_bytes(scratchpad, CHECKED, 0x00) || all_bytes(scratchpad, CHECKED, 0xFF) ||
      crc != scratchpad[DALLAS_CRC_LN]) {
    *qf = DALLAS_QF_NOT_AVALIABLE;
    return DALLAS_INIT_VALUE;
  }
  const float t = dallas_convert(scratchpad[0], scratchpad[1]);
  *qf = dallas_classify(t);
  return t;
}

uint8_t dallas_calculate_crc8(const uint8_t* addr, uint8_t len) {
  uint8_t crc = 0;
  for (uint8_t i = 0; i < len; ++i) {
    uint8_t byte = addr[i];
    for (int b = 0; b < 8; ++b) {
      const bool mix = ((crc ^ byte) & 1u) != 0;
      crc = static_cast<uint8_t>(crc >> 1);
      if (mix) {
        crc ^= DALLAS_CRC_POLY_REFLECTED;
      }
      byte = static_cast<uint8_t>(byte >> 1);
    }
  }
  return crc;
}

void dallas_average(float in, dallas_average_t* average) {
  *average->current = in;
  average->current = average->current == average->end ? average->begin : average->current + 1;
}

float dallas_get_average(const dallas_average_t* average) {
  float sum = 0.0f;
  uint8_t count = 0;
  for (const float v : average->values) {
    if (v != DALLAS_INIT_VALUE) {
      sum += v;
      ++count;
    }
  }
  return count == 0 ? DALLAS_INIT_VALUE : sum / static_cast<float>(count);
}

float dallas_get_min(const dallas_average_t* average) {
  float min = -DALLAS_INIT_VALUE;
  for (const float v : average->values) {
    if (v != DALLAS_INIT_VALUE && v < min) {
      min = v;
    }
  }
  return min;
}

float dallas_get_max(const dallas_average_t* average) {
  float max = DALLAS_INIT_VALUE;
  for (const float v : average->values) {
    if (v != DALLAS_INIT_VALUE && v > max) {
      max = v;
    }
  }
  return max;
}
