#pragma once

// TIM2 (5 us tick, left stopped), TIM4 (9600 Hz tone clock, left stopped) and
// TIM7 (38400 Hz sampling clock, started).
void TimerConfig();
