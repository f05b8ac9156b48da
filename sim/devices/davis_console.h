// A Davis weather console on a serial port of the virtual board: it answers
// "LPS 2 1\n" with its acknowledgement and one LOOP2 packet (CRC-16/XMODEM)
// and "RXCHECK\n" with its reception statistics as text. Can be told to fall
// silent or to send a packet with a damaged CRC.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "davis_vantage/davis_parsers.h"
#include "vm/usart.h"

namespace sim {

class DavisConsole : public vm::Clocked {
 public:
  static constexpr vm::cycles_t TURNAROUND = vm::ms(5);

  // On `usart`'s line while it exists.
  explicit DavisConsole(vm::UsartModel& usart);
  // The raw numbers the next LOOP2 packets carry (crc is not used).
  davis_loop_t loop{};
  std::string rxcheck_text = "\n\rOK\n\r 21629 15 0 3204 128\n\r";
  bool silent = false;
  bool corrupt_crc = false;
  // A console out of order: each command line heard takes the next answer
  // here in place of its own, sent chunk by chunk, each chunk `after` the
  // end of the one before (the first, after the command); an answer without
  // chunks is silence. Once they are used up, the console's own answers.
  struct Chunk {
    vm::cycles_t after;
    std::vector<uint8_t> bytes;
  };
  std::deque<std::vector<Chunk>> script;
  // What it sent for each command line, in order.
  const std::vector<std::vector<uint8_t>>& answers() const { return answers_; }
  void clear_log() {
    commands_.clear();
    answers_.clear();
  }
  // The LOOP2 packet for `loop`, without the acknowledgement.
  std::vector<uint8_t> loop2_packet() const;
  const std::vector<std::string>& commands() const { return commands_; }

  void on_due(vm::cycles_t at) override;

 private:
  vm::UsartModel& usart_;
  std::string line_;
  std::vector<std::string> commands_;
  std::vector<Chunk> answer_;
  size_t next_chunk_ = 0;
  std::vector<std::vector<uint8_t>> answers_;
  vm::Subscription rx_;
};

}  // namespace sim
