// The modem's edge to the radio: audio in (ADC1 channel 11), audio out (DAC
// channel 1) and PTT, on the pins of board_pins.h.
#pragma once

// PTT released, audio pins analog.
void DA_Init();
// ADC1 calibrated and converting the audio input continuously: its data register always
// holds a recent 12-bit reading for the sampling interrupt.
void ADCStartConfig();
// DAC channel 1 with software trigger, resting at a low level.
void DACStartConfig();
// Keys the transmitter and starts the tone interrupt.
void DA_Start();
// Releases the transmitter and stops the tone interrupt; called from it.
void DA_Stop();
