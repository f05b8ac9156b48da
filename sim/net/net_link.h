// The link between velmora-net and each station it runs: one pipe each way,
// carrying messages of a type byte, a 32-bit payload length and the payload.
// The stations run in lock-step quanta of virtual time: for each quantum
// the channel sends every station what its receiver hears (Input), and each
// station answers with what it heard and sent meanwhile (Air, Host) and
// ends the quantum with what its transmitter put out (End).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/radio_tx.h"
#include "devices/sampled_audio.h"
#include "vm/vm.h"

namespace sim::net {

using Bytes = std::vector<uint8_t>;

// Short enough that a station hears another start within a fraction of
// its preamble; the channel's delay between stations is one quantum.
constexpr vm::cycles_t QUANTUM = vm::ms(10);
constexpr vm::cycles_t SAMPLE_CYCLES = vm::CORE_HZ / SampledAudio::RATE;
// Audio moves at the ADC's rate, on a grid of multiples of SAMPLE_CYCLES.
constexpr size_t QUANTUM_SAMPLES = QUANTUM / SAMPLE_CYCLES;
static_assert(QUANTUM % SAMPLE_CYCLES == 0);
// A transmitted sample while PTT is off.
constexpr int16_t NO_CARRIER = INT16_MIN;

// A station program's descriptors: what velmora-net sends it, what it answers.
constexpr int STATION_IN_FD = 3;
constexpr int STATION_OUT_FD = 4;

enum class MessageType : uint8_t {
  Start = 1,  // to the station: what it is to do
  Input,      // to the station: its receiver's audio for one quantum
  Hello,      // from the station: its callsign
  Air,        // from the station: one transmission and the frames in it
  Host,       // from the station: one KISS frame to its host
  End,        // from the station: its transmitted audio for one quantum
  Boot,       // from the station: a boot has started
};

struct Message {
  MessageType type{};
  Bytes payload;
};

// A frame the station's host sends: its raw KISS bytes, at `at`.
struct HostSend {
  vm::cycles_t at = 0;
  Bytes kiss;
};

struct Start {
  vm::cycles_t boot_at = 0;           // power-on, a whole number of quanta
  vm::cycles_t until = 0;             // end of the run, a whole number of quanta
  bool full_duplex = false;           // the host tells the station so at each boot
  vm::cycles_t stats_at = vm::NEVER;  // the host asks for the counters then
  std::vector<HostSend> traffic;      // in time order
  std::vector<vm::cycles_t> resets;   // power cycles, in time order
};

struct Hello {
  std::string call;
  uint8_t ssid = 0;
};

struct Boot {
  vm::cycles_t at = 0;
  std::string cause;  // of the reset before it
};

struct Air {
  vm::cycles_t keyed_at = 0, released_at = 0;
  std::vector<AirFrame> frames;
};

struct HostFrame {
  vm::cycles_t at = 0;
  uint8_t command = 0;
  Bytes data;
};

// One quantum of audio: QUANTUM_SAMPLES values, or none when it is all
// silence (Input: mid-scale; End: no carrier).
struct Audio {
  uint64_t quantum = 0;
  std::vector<uint16_t> codes;  // Input: ADC codes
  std::vector<int16_t> levels;  // End: DAC code minus mid-scale, or NO_CARRIER
};

Message encode(const Start& s);
Message encode(const Hello& h);
Message encode(const Boot& b);
Message encode(const Air& a);
Message encode(const HostFrame& h);
Message encode_input(const Audio& a);
Message encode_end(const Audio& a);
// False when the payload is not one of its type (a broken stream).
bool decode(const Message& m, Start& s);
bool decode(const Message& m, Hello& h);
bool decode(const Message& m, Boot& b);
bool decode(const Message& m, Air& a);
bool decode(const Message& m, HostFrame& h);
bool decode_input(const Message& m, Audio& a);
bool decode_end(const Message& m, Audio& a);

// Buffered messages on a pair of descriptors. Reads block; writes collect
// until flush(), so that a quantum's messages go in one write.
class Link {
 public:
  Link(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
  void send(const Message& m);
  // False, with the reason in error(), when the peer has gone or the write failed.
  bool flush();
  // False at the end of the stream or when it is broken (see error()).
  bool receive(Message& m);
  const std::string& error() const { return error_; }

 private:
  bool fill(size_t need);
  int in_, out_;
  Bytes out_buffer_;
  Bytes in_buffer_;
  size_t in_pos_ = 0;
  std::string error_;
};

}  // namespace sim::net
