// The Modbus RTU master against a slave whose answers the fuzz input writes:
// the answers reach USART2's RX line through the RS-485 transceiver model at
// the bus's 9600 baud, into the port's receive interrupt, the engine's
// end-of-frame CRC and its decoder, as from a real slave. One or two polling
// cycles of the four register blocks run per input.
//
// The script, one record per request the station makes:
//   c = kind (bits 0-1), "more" (bit 2), delay before the answer (bits 3-7, 0.5 ms)
//   kind 0: raw bytes: a count (0..63), the bytes; "more": another record follows
//           for the same answer, after its own delay
//   kind 1: the right answer to the request, register values from the script;
//           "more": a byte of it (position, mask) is damaged
//   kind 2: an exception answer with the code from the script
//   kind 3: silence
// The run ends when a request finds the script used up.
//
// Checked: every request is one of the configured blocks, well formed; a
// block's registers, once read, are those of a CRC-good answer to a request
// for that block (its slave, function and byte count) that the slave sent;
// the getters report a never-read block as unavailable and a read one as
// fresh; each answer is followed by the next request, or the cycle's end,
// within the receive time-out and the quiet line; the engine stops after
// its cycle.
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "board_pins.h"
#include "fuzz/fuzz_script.h"
#include "modbus_rtu/rtu_serial_io.h"
#include "devices/rs485_bus.h"
#include "rte_wx.h"
#include "station_config.h"
#include "vm/gpio.h"
#include "vm/usart.h"

namespace {

constexpr size_t LONGEST_INPUT = 512;
constexpr int MAX_CYCLES = 2;
constexpr vm::cycles_t DELAY_UNIT = vm::us(500);
// From the end of a request's answer (or of the request, for none) to the
// next request or the cycle's end: the 400 ms receive time-out, which each
// received byte starts again, the pause after a reception or, after an
// exchange that failed, the quiet line the next request waits for, the next
// request's transmit delay and its eight bytes, and a tick or two.
constexpr vm::cycles_t ANSWER_TO_NEXT = vm::ms(600) + vm::ms(RTU_QUIET_LINE_MS);

struct Block {
  uint8_t slave, function;
  uint16_t base;
  uint8_t count;
};
constexpr Block BLOCKS[RTU_POOL_QUEUE_LENGHT] = {
    {_RTU_SLAVE_ID_1, _RTU_SLAVE_FUNC_1, _RTU_SLAVE_ADDR_1, _RTU_SLAVE_LENGHT_1},
    {_RTU_SLAVE_ID_2, _RTU_SLAVE_FUNC_2, _RTU_SLAVE_ADDR_2, _RTU_SLAVE_LENGHT_2},
    {_RTU_SLAVE_ID_3, _RTU_SLAVE_FUNC_3, _RTU_SLAVE_ADDR_3, _RTU_SLAVE_LENGHT_3},
    {_RTU_SLAVE_ID_4, _RTU_SLAVE_FUNC_4, _RTU_SLAVE_ADDR_4, _RTU_SLAVE_LENGHT_4},
};
rtu_register_data_t* const BLOCK_DATA[RTU_POOL_QUEUE_LENGHT] = {&rte_wx_modbus_rtu_f1, &rte_wx_modbus_rtu_f2,
                                                                 &rte_wx_modbus_rtu_f3, &rte_wx_modbus_rtu_f4};

std::vector<uint8_t> with_crc(std::vector<uint8_t> frame) {
  const uint16_t crc = rtu_crc_buffer(frame.data(), static_cast<uint8_t>(frame.size()));
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

// The slave: hears each request on the bus and answers it as the script says.
// A new request ends whatever is left of the last answer, so every byte the
// station hears belongs to the request before it.
class ScriptedSlave : public vm::Clocked {
 public:
  explicit ScriptedSlave(sim::Rs485Bus& bus) : bus_(bus) {
    heard_ = bus_.on_station_byte([this](uint8_t byte, vm::cycles_t) { on_byte(byte); });
  }

  void start(FuzzScript* script) {
    script_ = script;
    request_.clear();
    pending_.clear();
    next_chunk_ = next_byte_ = 0;
    sent_.fill({});
    requests_ = 0;
    answer_end_ = vm::now();
    out_of_script_ = false;
    schedule(vm::NEVER);
  }
  bool out_of_script() const { return out_of_script_; }
  int requests() const { return requests_; }
  // When the answer to the last request ends (the request's end without one).
  vm::cycles_t answer_end() const { return answer_end_; }
  // Every byte put on the bus after a request for block k, until the next request.
  const std::vector<std::vector<uint8_t>>& sent_for(int k) const { return sent_[k]; }

  // One character at a time, so that the slave falls silent the moment the
  // station starts its next request, as a slave does.
  void on_due(vm::cycles_t at) override {
    const Chunk& c = pending_[next_chunk_];
    if (next_byte_ < c.bytes.size()) {
      const uint8_t byte = c.bytes[next_byte_++];
      bus_.device_send(&byte, 1);
      sent_[block_].back().push_back(byte);
      schedule(at + vm::usart2().char_time());
      return;
    }
    next_byte_ = 0;
    if (++next_chunk_ < pending_.size()) {
      schedule(at + pending_[next_chunk_].delay);
    }
  }

 private:
  struct Chunk {
    vm::cycles_t delay;
    std::vector<uint8_t> bytes;
  };

  void on_byte(uint8_t byte) {
    request_.push_back(byte);
    if (request_.size() == 1) {
      schedule(vm::NEVER);  // the slave hears the master and stops
    }
    if (request_.size() < MODBUS_RTU_REQUEST_LN) {
      return;
    }
    block_ = block_of(request_);
    request_.clear();
    fuzz_require(block_ >= 0, "the station sent a request for no configured block");
    ++requests_;
    answer_end_ = vm::now();
    pending_.clear();
    next_chunk_ = next_byte_ = 0;
    if (script_->empty()) {
      out_of_script_ = true;
      return;
    }
    sent_[block_].emplace_back();
    answer(BLOCKS[block_]);
    if (!pending_.empty()) {
      schedule(vm::now() + pending_.front().delay);
    }
    for (const Chunk& c : pending_) {
      answer_end_ += c.delay + c.bytes.size() * vm::usart2().char_time();
    }
  }

  static int block_of(const std::vector<uint8_t>& r) {
    for (int k = 0; k < RTU_POOL_QUEUE_LENGHT; ++k) {
      const Block& b = BLOCKS[k];
      const std::vector<uint8_t> expected = with_crc({b.slave, b.function, static_cast<uint8_t>(b.base >> 8),
                                                      static_cast<uint8_t>(b.base), 0, b.count});
      if (r == expected) {
        return k;
      }
    }
    return -1;
  }

  void answer(const Block& b) {
    for (;;) {
      const uint8_t c = script_->byte();
      const vm::cycles_t delay = (c >> 3) * DELAY_UNIT;
      const bool more = (c & 4u) != 0;
      std::vector<uint8_t> bytes;
      switch (c & 3u) {
        case 0: {
          const uint8_t n = script_->byte() & 0x3F;
          for (uint8_t i = 0; i < n; ++i) {
            bytes.push_back(script_->byte());
          }
          pending_.push_back({delay, bytes});
          if (more && !script_->empty()) {
            continue;
          }
          return;
        }
        case 1: {
          bytes = {b.slave, b.function, static_cast<uint8_t>(2 * b.count)};
          for (uint8_t i = 0; i < 2 * b.count; ++i) {
            bytes.push_back(script_->byte());
          }
          bytes = with_crc(bytes);
          if (more) {
            const uint8_t at = script_->byte();
            bytes[at % bytes.size()] ^= script_->byte();
          }
          break;
        }
        case 2:
          bytes = with_crc({b.slave, static_cast<uint8_t>(b.function | MODBUS_RTU_EXCEPTION_BIT), script_->byte()});
          break;
        default:
          return;
      }
      pending_.push_back({delay, bytes});
      return;
    }
  }

  sim::Rs485Bus& bus_;
  FuzzScript* script_ = nullptr;
  std::vector<uint8_t> request_;
  std::vector<Chunk> pending_;
  size_t next_chunk_ = 0, next_byte_ = 0;
  int block_ = 0;
  std::array<std::vector<std::vector<uint8_t>>, RTU_POOL_QUEUE_LENGHT> sent_;
  int requests_ = 0;
  vm::cycles_t answer_end_ = 0;
  bool out_of_script_ = false;
  vm::Subscription heard_;
};

// True when some CRC-good answer to block k's request, within what the
// slave sent after one of the requests for block k, carries these registers.
bool registers_were_sent(const ScriptedSlave& slave, int k, const uint16_t* values) {
  const Block& b = BLOCKS[k];
  const size_t ln = 5u + 2u * b.count;
  for (const std::vector<uint8_t>& sent : slave.sent_for(k)) {
    for (size_t at = 0; at + ln <= sent.size(); ++at) {
      const uint8_t* f = &sent[at];
      if (f[0] != b.slave || f[1] != b.function || f[2] != 2 * b.count ||
          rtu_crc_buffer(f, static_cast<uint8_t>(ln)) != 0) {
        continue;
      }
      bool same = true;
      for (uint8_t r = 0; r < b.count; ++r) {
        same = same && values[r] == static_cast<uint16_t>(f[3 + 2 * r] << 8 | f[4 + 2 * r]);
      }
      if (same) {
        return true;
      }
    }
  }
  return false;
}

void check_getter(int32_t result, uint32_t last_read) {
  fuzz_require(last_read == 0 ? result == MODBUS_RET_NOT_AVALIABLE : result == MODBUS_RET_OK,
               "a getter's result does not match its block's age");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LONGEST_INPUT) {
    return -1;
  }
  fuzz_board_bring_up();
  fuzz_serial_ports_init();  // both ports, the engine's queue and its first cycle
  static sim::Rs485Bus bus{vm::usart2(), vm::board().gpio(board_pins[BOARD_RS485_TE].port),
                           board_pins[BOARD_RS485_TE].pin};
  static ScriptedSlave slave{bus};
  FuzzScript script(data, size);
  slave.start(&script);

  int cycles = 1;
  for (;;) {
    const int heard = slave.requests();
    fuzz_deadline(slave.answer_end() + ANSWER_TO_NEXT);
    while (slave.requests() == heard && rtu_pool != RTU_POOL_STOP) {
      (void)rtu_serial_pool(&rte_wx_rtu_pool_queue, main_wx_srl_ctx_ptr);
      vm::wait();  // the loop's pass ends in a wait for the next event
    }
    if (slave.out_of_script()) {
      break;
    }
    if (rtu_pool == RTU_POOL_STOP) {
      fuzz_require(rte_wx_rtu_pool_queue.it == 0, "the engine stopped inside its queue");
      if (cycles == MAX_CYCLES || script.empty()) {
        break;
      }
      (void)rtu_serial_start();  // the next sensor period
      ++cycles;
    }
  }
  vm::set_stop(vm::NEVER, nullptr);

  for (int k = 0; k < RTU_POOL_QUEUE_LENGHT; ++k) {
    const rtu_register_data_t& d = *BLOCK_DATA[k];
    fuzz_require(d.number_of_registers == BLOCKS[k].count && (d.slave_address & 0xFF) == BLOCKS[k].slave,
                 "a block's request parameters changed");
    if (rte_wx_rtu_pool_queue.last_call_to_function[k] != 0) {
      uint16_t values[MODBUS_RTU_MAX_REGISTERS_AT_ONCE];
      std::memcpy(values, reinterpret_cast<const uint8_t*>(&d) + offsetof(rtu_register_data_t, registers_values),
                  sizeof values);  // the record is packed
      fuzz_require(registers_were_sent(slave, k, values),
                   "a block holds registers of no CRC-good answer to its request");
    }
  }
  uint16_t value = 0;
  check_getter(rtu_get_wind_speed(&value), rte_wx_rtu_pool_queue.last_call_to_function[_RTU_SLAVE_WIND_SPEED_SOURCE - 1]);
  check_getter(rtu_get_wind_direction(&value),
               rte_wx_rtu_pool_queue.last_call_to_function[_RTU_SLAVE_WIND_DIRECTION_SORUCE - 1]);
  return 0;
}
