// The station's own transmit path on a powered board, as start-up leaves it:
// tick, interrupt priorities, host port, modem with its tone interrupt and the
// own path; the radio and the host computer attached. Audio sampling stays
// off, so no frame is received.
#pragma once

#include <string>
#include <vector>

#include "PathConfig.h"
#include "TimerConfig.h"
#include "aprs/audio_io.h"
#include "aprs/ax25.h"
#include "devices/kiss_host.h"
#include "main.h"
#include "devices/radio_tx.h"
#include "devices/station_devices.h"
#include "station_config.h"
#include "support/serial_bench.h"
#include "formats/tnc2.h"
#include "vm/vm.h"

class OwnTxBench {
 public:
  OwnTxBench() {
    serial_bench_bring_up();
    main_modem_init();
    DACStartConfig();
    main_own_path_ln = ConfigPath(main_own_path);
    TimerConfig();
    TIM7->CR1 &= ~TIM_CR1_CEN;
  }

  // Lets the transmitter and the host port finish.
  void settle(uint64_t ms = 3000) { vm::run_for(vm::ms(ms)); }

  // Every frame that went on air, in TNC2 form.
  std::vector<std::string> air() const {
    std::vector<std::string> out;
    for (const sim::AirFrame& f : radio.frames()) {
      out.push_back(sim::tnc2_format_frame(f.bytes.data(), f.bytes.size()));
    }
    return out;
  }
  // Every data frame the host received, in TNC2 form.
  std::vector<std::string> at_host() const {
    std::vector<std::string> out;
    for (const sim::KissFrame& f : host.received()) {
      if (f.command == 0x00) {
        out.push_back(sim::tnc2_format_frame(f.data.data(), f.data.size()));
      }
    }
    return out;
  }

  sim::StationDevices devices;
  sim::RadioTx& radio = devices.radio_tx();
  sim::KissHost& host = devices.host();
};

// "QX4STN>QKVTRM,WIDE1-1:" for the configured callsign.
inline std::string own_header() {
  std::string call = _CALL;
  if (_SSID != 0) {
    call += "-" + std::to_string(_SSID);
  }
  return call + ">QKVTRM,WIDE1-1:";
}
