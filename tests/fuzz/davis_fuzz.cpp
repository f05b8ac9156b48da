// The Davis console link against a console whose answers the fuzz input
// writes: the answers reach the RX line of the console's port (USART1, the
// host port, whose buffer takes a whole LOOP answer) at the line rate, into
// the serial driver and the LOOP and RXCHECK pollers; the loop's ten-second
// step parses a flagged LOOP answer. Two polling rounds with the scripted
// answers, then, once the console is quiet, a round with its own answers.
//
// The script, one answer per command line the console hears:
//   c = kind (bits 0-1), "more" (bit 2), delay before it (bits 3-7, ms)
//   kind 0: raw bytes: a count, the bytes; "more": another chunk follows
//   kind 1: an acknowledged LOOP2 packet with the script's fields (16-bit
//           barometer, temperatures, direction, speeds, gust, 8-bit humidity,
//           16-bit rain) and its CRC; "more": a byte of it damaged (position,
//           mask)
//   kind 2: an RXCHECK text with five numbers from the script
//   kind 3: silence
//
// Checked: a parsed LOOP record holds the fields of a LOOP2 packet with a
// good CRC that the console sent; the flag stands only for a finished query;
// after any answers, both queries succeed again once the console answers
// properly, within their time-outs.
#include <cstdio>
#include <vector>

#include "devices/davis_console.h"
#include "davis_vantage/davis.h"
#include "davis_vantage/davis_parsers.h"
#include "fuzz/fuzz_script.h"
#include "vm/usart.h"

namespace {

constexpr size_t LONGEST_INPUT = 512;
constexpr int FUZZ_ROUNDS = 2;
constexpr size_t MOST_ANSWERS = 6;
// A round lasts until both queries are done, or this long: the LOOP answer
// (100 characters) and RXCHECK's inter-byte time-out, with every delay and
// chunk the script can give.
constexpr vm::cycles_t ROUND = vm::ms(1500);
// Quiet for longer than the inter-byte time-out: every reception has ended.
constexpr vm::cycles_t SETTLE = vm::ms(500);
constexpr vm::cycles_t RECOVERY_BOUND = vm::ms(1000);

std::vector<sim::DavisConsole::Chunk> answer_from(FuzzScript& in, sim::DavisConsole& console) {
  std::vector<sim::DavisConsole::Chunk> chunks;
  for (;;) {
    const uint8_t c = in.byte();
    const vm::cycles_t delay = vm::ms(c >> 3);
    const bool more = (c & 4u) != 0;
    std::vector<uint8_t> bytes;
    switch (c & 3u) {
      case 0: {
        const uint8_t n = in.byte() & 0x7F;
        for (uint8_t i = 0; i < n; ++i) {
          bytes.push_back(in.byte());
        }
        chunks.push_back({delay, bytes});
        if (more && !in.empty()) {
          continue;
        }
        return chunks;
      }
      case 1: {
        davis_loop_t& l = console.loop;
        for (uint16_t* f : {&l.barometer, &l.inside_temperature, &l.outside_temperature, &l.wind_direction,
                            &l.wind_speed_10min_average, &l.wind_speed, &l.wind_gusts_10min}) {
          *f = in.u16();
        }
        l.outside_humidity = in.byte();
        l.day_rain = in.u16();
        bytes.push_back(DAVIS_ACK);
        const std::vector<uint8_t> p = console.loop2_packet();
        bytes.insert(bytes.end(), p.begin(), p.end());
        if (more) {
          const uint8_t at = in.byte();
          bytes[at % bytes.size()] ^= in.byte();
        }
        break;
      }
      case 2: {
        char text[64];
        const unsigned a = in.u16(), b = in.u16(), d = in.u16(), e = in.u16(), f = in.u16();
        const int n = std::snprintf(text, sizeof text, "\n\rOK\n\r %u %u %u %u %u\n\r", a, b, d, e, f);
        bytes.assign(text, text + n);
        break;
      }
      default:
        return chunks;
    }
    chunks.push_back({delay, bytes});
    return chunks;
  }
}

bool same_fields(const davis_loop_t& a, const davis_loop_t& b) {
  return a.barometer == b.barometer && a.inside_temperature == b.inside_temperature &&
         a.outside_temperature == b.outside_temperature && a.wind_speed == b.wind_speed &&
         a.wind_speed_10min_average == b.wind_speed_10min_average && a.wind_gusts_10min == b.wind_gusts_10min &&
         a.wind_direction == b.wind_direction && a.outside_humidity == b.outside_humidity && a.day_rain == b.day_rain;
}

// True when the console sent a LOOP2 packet with a good CRC whose fields
// are these.
bool loop_was_sent(const sim::DavisConsole& console, const davis_loop_t& got) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& a : console.answers()) {
    all.insert(all.end(), a.begin(), a.end());
  }
  for (size_t at = 0; at + LOOP_PACAKET_LN <= all.size(); ++at) {
    davis_loop_t sent{};
    if (all[at] == 'L' && davis_parsers_loop2(&all[at], LOOP_PACAKET_LN, &sent) == DAVIS_PARSERS_OK &&
        same_fields(sent, got)) {
      return true;
    }
  }
  return false;
}

bool both_done() {
  const auto done = [](davis_query_state_t s) { return s == DAVIS_QUERY_OK || s == DAVIS_QUERY_ERROR; };
  return done(davis_loop_state) && done(davis_rx_check_state) && davis_global_state == DAVIS_GLOBAL_IDLE_OR_BLOCKING;
}

// The loop's passes over the link until both queries are done or `until`.
void poll(uint8_t& flag, vm::cycles_t until) {
  while (!both_done() && vm::now() < until) {
    (void)davis_loop_packet_pooler(&flag);
    (void)davis_rxcheck_packet_pooler();
    vm::wait();
  }
}

// The loop's ten-second step: a flagged answer parsed (the parser checks
// it: the flag may still stand for an answer that a later RXCHECK has
// replaced in the port's buffer), the next LOOP asked for; and, when
// `rxcheck`, the next RXCHECK as with the sensor period.
uint32_t ten_second_step(uint8_t flag, davis_loop_t& record, bool rxcheck) {
  uint32_t parsed = DAVIS_PARSERS_WRONG_CONTENT;
  if (flag == 1) {
    parsed = davis_parsers_loop(srl_get_rx_buffer(davis_serial_context), srl_get_num_bytes_rxed(davis_serial_context),
                                &record);
  }
  (void)davis_trigger_loop_packet();
  if (rxcheck) {
    (void)davis_trigger_rxcheck_packet();
  }
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LONGEST_INPUT) {
    return -1;
  }
  fuzz_board_bring_up();
  fuzz_serial_ports_init();
  static sim::DavisConsole console{vm::usart1()};
  console.clear_log();
  console.script.clear();
  console.loop = davis_loop_t{};
  FuzzScript script(data, size);
  while (!script.empty() && console.script.size() < MOST_ANSWERS) {
    console.script.push_back(answer_from(script, console));
  }
  fuzz_require(davis_init(main_kiss_srl_ctx_ptr) == DAVIS_OK, "the link refuses the host port");

  uint8_t flag = 0;
  davis_loop_t record{};
  for (int round = 0; round < FUZZ_ROUNDS; ++round) {
    poll(flag, vm::now() + ROUND);
    if (ten_second_step(flag, record, true) == DAVIS_PARSERS_OK) {
      fuzz_require(loop_was_sent(console, record), "a LOOP record from no packet with a good CRC");
    }
  }

  // The console answers properly again: once it has been quiet, both
  // queries succeed, and the next LOOP record is its packet.
  console.script.clear();
  while (console.due() != vm::NEVER || vm::usart1().line_backlog() != 0) {
    vm::run_for(vm::ms(10));
  }
  vm::run_for(SETTLE);
  console.loop = davis_loop_t{29921, 700, 655, 12, 10, 20, 270, 55, 300, 0};
  console.clear_log();
  fuzz_deadline(vm::now() + RECOVERY_BOUND);
  poll(flag, vm::NEVER);
  fuzz_require(davis_loop_state == DAVIS_QUERY_OK, "the LOOP query does not recover");
  fuzz_require(davis_rx_check_state == DAVIS_QUERY_OK, "the RXCHECK query does not recover");
  ten_second_step(flag, record, false);
  poll(flag, vm::NEVER);
  vm::set_stop(vm::NEVER, nullptr);
  fuzz_require(flag == 1 && ten_second_step(flag, record, false) == DAVIS_PARSERS_OK && loop_was_sent(console, record),
               "the LOOP answer after recovery does not parse");
  return 0;
}
