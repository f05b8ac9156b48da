// The radio's transmit side: the audio the station puts out while it keys
// PTT, captured as the DAC produces it (9600 samples per second),
// written to a WAV file and decoded back into frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vm/listeners.h"
#include "vm/vm.h"

namespace sim {

// One keying of the transmitter: the 8-bit DAC samples written while PTT was
// high.
struct TxBurst {
  vm::cycles_t keyed_at = 0;
  vm::cycles_t released_at = vm::NEVER;
  std::vector<uint8_t> samples;
};

// An AX.25 frame recovered from a burst (FCS checked and removed).
struct AirFrame {
  vm::cycles_t at = 0;  // moment the transmitter was keyed
  std::vector<uint8_t> bytes;
  vm::cycles_t end = 0;  // end of its closing flag
};

class RadioTx {
 public:
  // Captures from the board's DAC and PTT pin while it exists.
  RadioTx();
  RadioTx(const RadioTx&) = delete;
  RadioTx& operator=(const RadioTx&) = delete;
  const std::vector<TxBurst>& bursts() const { return bursts_; }
  bool keyed() const { return keyed_; }
  // Every frame of every burst so far, in the order they went out.
  std::vector<AirFrame> frames() const;
  // Called with each burst when PTT is released.
  vm::Subscription on_burst(std::function<void(const TxBurst&)> listener) {
    return burst_listeners_.add(std::move(listener));
  }
  // Called whenever what goes on air changes: when PTT is keyed or released
  // and at each DAC output while keyed, with the DAC's 12-bit code then.
  using SignalListener = vm::Listeners<bool, uint16_t, vm::cycles_t>::Listener;  // (keyed, code, at)
  vm::Subscription on_signal(SignalListener listener) { return signal_listeners_.add(std::move(listener)); }

 private:
  std::vector<TxBurst> bursts_;
  bool keyed_ = false;
  vm::Listeners<const TxBurst&> burst_listeners_;
  vm::Listeners<bool, uint16_t, vm::cycles_t> signal_listeners_;
  vm::Subscription ptt_;
  vm::Subscription audio_;
};

// The bits on the line in a burst (NRZI undone), by an ideal detector of the
// generator's continuous-phase tones: the burst starts on a bit boundary at
// phase 0 and every bit lasts eight samples.
std::vector<bool> radio_tx_line_bits(const TxBurst& burst);
// The frames in those bits, deframed as tolerant receivers do.
std::vector<AirFrame> radio_tx_decode(const TxBurst& burst);

constexpr uint32_t RADIO_TX_SAMPLE_RATE = 9600;
// 16-bit WAV units per DAC step: about -14 dBFS at full swing.
constexpr int RADIO_TX_WAV_SCALE = 200;
// Silence written between two bursts in a WAV file, so that receivers see
// each transmission start from an idle channel.
constexpr uint32_t RADIO_TX_GAP_SAMPLES = RADIO_TX_SAMPLE_RATE / 4;

// A mono 16-bit WAV file at 9600 Hz of the bursts appended to it. The file
// can be opened before the boots are forked: appends go through the shared
// file offset, and close() rewrites the header with the final size.
class WavWriter {
 public:
  bool open(const std::string& path);
  void append(const TxBurst& burst);
  void close();
  ~WavWriter() { close(); }

 private:
  std::FILE* f_ = nullptr;
};

}  // namespace sim
