// The interrupt priorities of the station: one table, read by the start-up
// (it_handlers_set_priorities, the tick's priority), by the drivers that set
// a provisional priority of their own, and by the memory report's stack
// analysis, which finds a copy of it in the image (it_priorities_record).
//
// Priority grouping 4: four bits of pre-emption priority, no sub-priority; a
// lower number pre-empts a higher one, equal numbers never nest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "stm32f100.h"

// Who gives a line its priority.
enum it_priority_source_t : uint8_t {
  IT_PRIORITY_RESET_VALUE = 0,  // nobody: the NVIC's reset value 0 stands
  IT_PRIORITY_START_UP = 1,     // the start-up, when it starts the tick
  IT_PRIORITY_SET_PRIORITIES = 2,  // it_handlers_set_priorities
};

struct it_priority_t {
  IRQn_Type irq;
  uint8_t priority;
  it_priority_source_t set_by;
};
// The memory report reads the copy in the image as 3-byte records.
static_assert(sizeof(it_priority_t) == 3 && sizeof(IRQn_Type) == 1);

// Best first. TIM1_UP_TIM16 and EXTI9_5 have no handler here; their lines are
// only switched on and off by the sensor drivers.
inline constexpr std::array<it_priority_t, 13> it_priorities{{
    {TIM2_IRQn, 1, IT_PRIORITY_SET_PRIORITIES},             // 5 us tick of the sensor bit timing
    // Times each bit by the tick's countdown: nothing but the tick may come
    // between an edge and its handler. Enabled only during a DHT22 exchange,
    // which holds the modem's interrupts off anyway.
    {EXTI4_IRQn, 2, IT_PRIORITY_SET_PRIORITIES},            // DHT22 data edges
    {TIM4_IRQn, 3, IT_PRIORITY_SET_PRIORITIES},             // tone output, 9600 Hz while transmitting
    {TIM7_IRQn, 4, IT_PRIORITY_SET_PRIORITIES},             // audio sampling, 38400 Hz
    {SysTick_IRQn, 5, IT_PRIORITY_START_UP},                // time base and timeout keepers
    // The anemometer's pulse times are captured by the timer and stored by
    // the DMA: its batch routine (some 800 cycles) can wait for the modem and
    // the sensor bit timing, which it would otherwise break.
    {TIM1_TRG_COM_TIM17_IRQn, 5, IT_PRIORITY_SET_PRIORITIES},  // anemometer: no completed batch for 60 s
    {DMA1_Channel7_IRQn, 5, IT_PRIORITY_SET_PRIORITIES},       // anemometer: every tenth pulse
    // The I2C peripheral stretches the clock until its event is served, so
    // the transfer steps wait for the modem too.
    {I2C1_EV_IRQn, 5, IT_PRIORITY_SET_PRIORITIES},             // I2C transfer steps
    // At the tick's level, as the event handler: the tick's timeout resets
    // the peripheral, and the error handler that resets it or asks for a
    // start must never be cut in two by that reset (equal levels never nest).
    {I2C1_ER_IRQn, 5, IT_PRIORITY_SET_PRIORITIES},             // I2C errors
    {TIM1_UP_TIM16_IRQn, 6, IT_PRIORITY_SET_PRIORITIES},
    {EXTI9_5_IRQn, 7, IT_PRIORITY_SET_PRIORITIES},
    {USART2_IRQn, 9, IT_PRIORITY_SET_PRIORITIES},           // sensor bus
    {USART1_IRQn, 10, IT_PRIORITY_SET_PRIORITIES},          // host port
}};

// Never defined: reaching it in it_priority stops the compilation.
uint8_t it_priority_line_missing_from_the_table();

// The priority of `irq` in the table; a line the table lacks does not compile.
consteval uint8_t it_priority(IRQn_Type irq) {
  for (const it_priority_t& p : it_priorities) {
    if (p.irq == irq) {
      return p.priority;
    }
  }
  return it_priority_line_missing_from_the_table();
}

// Holds off every interrupt at `priority` and below (a number at or above
// it) and returns the mask that was in force, for it_release; a stronger
// mask already in force stays. The interrupts above keep running.
[[gnu::always_inline]] inline uint32_t it_hold_from(uint8_t priority) {
  const uint32_t level = uint32_t{priority} << (8 - NVIC_PRIO_BITS);
  const uint32_t saved = cpu_get_basepri();
  if (saved == 0 || saved > level) {
    cpu_set_basepri(level);
  }
  return saved;
}
[[gnu::always_inline]] inline void it_release(uint32_t saved) { cpu_set_basepri(saved); }

namespace it_priorities_check {
constexpr bool valid() {
  for (size_t i = 0; i < it_priorities.size(); ++i) {
    const it_priority_t& p = it_priorities[i];
    if (p.priority >= (1u << NVIC_PRIO_BITS) || (p.set_by == IT_PRIORITY_RESET_VALUE && p.priority != 0)) {
      return false;
    }
    if (i > 0 && p.priority < it_priorities[i - 1].priority) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (it_priorities[j].irq == p.irq) {
        return false;
      }
    }
  }
  return true;
}
}  // namespace it_priorities_check
static_assert(it_priorities_check::valid(),
              "it_priorities: each line once, best first, 4-bit priorities, reset-value lines at 0");
