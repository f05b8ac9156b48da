// The time base and the routing of every interrupt the station uses.
#pragma once

#include <cstdint>

#include "station_interface.h"  // master_time, delay_5us

// Countdowns of the main loop's periodic groups (ms); a group is due when
// its countdown is below SYSTICK_TICKS_PERIOD.
extern volatile int32_t main_wx_sensors_pool_timer;
extern volatile int32_t main_packet_tx_pool_timer;
extern volatile int32_t main_one_second_pool_timer;
extern volatile int32_t main_two_second_pool_timer;
extern volatile int32_t main_ten_second_pool_timer;

// The last halved sum of four ADC readings (0..8190) handed to the
// demodulator, centred, by the sampling interrupt.
extern int16_t AdcValue;

// Gives the lines of it_priorities (irq_priorities.h) that it owns their
// priority, in the table's order.
void it_handlers_set_priorities();

// The sampling interrupt's groups of readings and the demodulator start
// afresh, as after a reset; before sampling starts.
void it_handlers_sampling_reset();
