// What the drivers, the modem and the link layer use of the station that runs
// them. Declared here so that nothing under system/ includes a station header;
// the station (src/) defines every name. The interrupt priorities and the
// board's pins, which are constants, are in irq_priorities.h and board_pins.h.
#pragma once

#include <cstdint>

// Milliseconds since the tick started (+10 per 10 ms tick); wraps after about
// 49.7 days, so compare time stamps by unsigned subtraction.
extern volatile uint32_t master_time;

// Countdown in 5 us steps for the sensor bit timing, lowered by TIM2.
extern volatile int32_t delay_5us;

// Busy-waits delay_in_msecs, rounded up to whole 10 ms ticks.
void delay_fixed(uint16_t delay_in_msecs);

// Frames put on air in the current ten minutes; every transmission the
// modulator starts counts once. The scheduler reports and clears it.
extern uint16_t tx10m;
// The same since start-up, never cleared.
extern uint32_t tx_since_boot;
