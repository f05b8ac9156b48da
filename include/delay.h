// Blocking delays on the 10 ms tick, and the digipeater's preset delay.
#pragma once

#include <cstdint>

extern volatile uint16_t delay_cnt;

// Preset transmit delay in units of 50 ms; randomize == 1 adds a random part.
void delay_set(uint16_t delay_in_msecs, uint8_t randomize);
// Waits delay_in_msecs, rounded up to whole ticks.
void delay_fixed(uint16_t delay_in_msecs);
void delay_from_preset();
void delay_random();
