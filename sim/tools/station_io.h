// velmora-sim's file and monitor options: frames from a file (raw KISS, or
// TNC2 monitor lines) to the station as a careful host would send them,
// every byte the station sends to the host into a file, the transmitted
// audio into one WAV file across boots, and a monitor of the frames the
// station hears (with their audio level), sends to the host and sends on air.
#pragma once

#include <string>

namespace sim {

class StationDevices;
class AudioLevelMeter;

struct StationIoOptions {
  std::string kiss_in;    // raw KISS byte stream, or TNC2 lines, to send
  std::string kiss_out;   // every byte to the host, raw
  std::string audio_out;  // transmitted audio, WAV
  bool monitor = false;
  AudioLevelMeter* radio_meter = nullptr;  // at the radio input, for the monitor's heard frames
};
// Before the first boot (each boot runs in a child process): reads and opens
// the files; false with a message on failure.
bool station_io_open(const StationIoOptions& options);
// In each boot after power-on, on the boot's devices / when the boot ends.
void station_io_boot(StationDevices& devices);
void station_io_end();
// After the last boot: finishes the WAV file.
void station_io_close();

}  // namespace sim
