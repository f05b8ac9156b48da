// velmora-sim --vcd FILE: every change of the board's pins (PTT, LEDs,
// one-wire, DHT22, I2C, serial lines, RS-485 enable, sensor supplies, ...)
// as a Value Change Dump, one file across boots, for GTKWave or PulseView,
// and FILE.gtkw, a GTKWave save file with the signals in groups. The I2C
// lines are drawn from the I2C1 model's bus events, the serial lines bit by
// bit from the USARTs' characters, the audio pins as their voltage (real
// values). Changes are written some virtual milliseconds late, in time order.
#pragma once

#include <string>
#include <vector>

#include "vm/audio.h"
#include "vm/listeners.h"

namespace sim {

// Before the first boot: creates the file and writes its header; false with
// a message on failure.
bool vcd_open(const std::string& path);
// In each boot after power-on: the levels now, then every change.
std::vector<vm::Subscription> vcd_boot();
// The radio input as the dump sees it: returns what to connect to the ADC
// in place of `input` (itself without --vcd).
vm::AudioSource* vcd_audio_in(vm::AudioSource* input);
// When a boot ends.
void vcd_flush();

}  // namespace sim
