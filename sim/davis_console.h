// A Davis weather console on a serial port of the virtual board: it answers
// "LPS 2 1\n" with its acknowledgement and one LOOP2 packet (CRC-16/XMODEM)
// and "RXCHECK\n" with its reception statistics as text. Can be told to fall
// silent or to send a packet with a damaged CRC.
#pragma once

#include <cstdint>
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
  // The LOOP2 packet for `loop`, without the acknowledgement.
  std::vector<uint8_t> loop2_packet() const;
  const std::vector<std::string>& commands() const { return commands_; }

  void on_due(vm::cycles_t at) override;

 private:
  vm::UsartModel& usart_;
  std::string line_;
  std::vector<std::string> commands_;
  std::vector<uint8_t> answer_;
  vm::Subscription rx_;
};

}  // namespace sim
