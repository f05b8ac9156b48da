// The modem's audio output (DAC channel 1 on PA4) and the PTT line (PC3).
#pragma once

// DAC channel 1 with software trigger, resting at a low level.
void DACStartConfig();
// Keys the transmitter and starts the tone interrupt.
void DA_Start();
// Releases the transmitter and stops the tone interrupt; called from it.
void DA_Stop();
