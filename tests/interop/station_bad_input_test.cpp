// The whole station against bad input on its host port: whatever the host
// sends, the station keeps running and feeding its watchdog, puts on air only
// the well-formed data frames it was given (as decoded from its own audio),
// and still passes frames both ways afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/cases.h"
#include "support/station_startup.h"
#include "devices/afsk_gen.h"
#include "main.h"
#include "devices/sampled_audio.h"
#include "devices/station_devices.h"
#include "vm/board.h"
#include "vm/iwdg.h"
#include "vm/runner.h"
#include "vm/usart.h"

namespace {

using ::PrintTo;

using Bytes = std::vector<uint8_t>;
constexpr uint8_t FEND_B = 0xC0, FESC_B = 0xDB;

Bytes ui(const char* src, const std::string& info) {
  return sim::afsk_gen::ui_frame({"APRS", 0, false}, {src, 0, false}, {}, info);
}

Bytes escaped(const Bytes& frame) {
  Bytes k;
  for (uint8_t b : frame) {
    if (b == FEND_B) {
      k.insert(k.end(), {FESC_B, 0xDC});
    } else if (b == FESC_B) {
      k.insert(k.end(), {FESC_B, 0xDD});
    } else {
      k.push_back(b);
    }
  }
  return k;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

Bytes kiss(const Bytes& frame) { return cat({{FEND_B, 0x00}, escaped(frame), {FEND_B}}); }

// Deterministic noise without FEND-then-zero pairs, so no data frame hides in it.
Bytes noise(size_t n, uint32_t seed) {
  Bytes b;
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    uint8_t v = static_cast<uint8_t>(x >> 24);
    if (!b.empty() && b.back() == FEND_B && v == 0x00) {
      v = 0x5A;
    }
    b.push_back(v);
  }
  return b;
}

// Noise without a single FEND: a line that never resynchronises by itself.
Bytes noise_without_fend(size_t n, uint32_t seed) {
  Bytes b = noise(n, seed);
  for (uint8_t& v : b) {
    v = v == FEND_B ? 0x3C : v;
  }
  return b;
}

struct BadInput {
  const char* name;
  Bytes raw;                 // put on the line as it stands
  std::vector<Bytes> valid;  // the data frames within it that must go on air, in order
  uint16_t bad_escapes = 0;  // frames dropped for a FESC right before a FEND
  uint16_t cut = 0;          // frames dropped because their bytes stopped before their FEND
};


const Bytes A = ui("QX4AA", ">first");
const Bytes B = ui("QX4BB", ">second");

std::vector<BadInput> bad_inputs() {
  const Bytes big = ui("QX4BIG", std::string(300, 'x'));  // 300 bytes or more as received
  const Bytes fends = ui("QX4ESC", std::string(150, '\xC0'));  // grows past the buffer when escaped
  return {
      // Both end inside a frame, which the silence after them drops.
      {"random_bytes", noise(2000, 1), {}, 0, 1},
      {"truncated_in_header", Bytes{FEND_B, 0x00, 'A' << 1, 'P' << 1, 'R' << 1}, {}, 0, 1},
      {"truncated_then_frame", cat({{FEND_B, 0x00}, Bytes(A.begin(), A.begin() + 9), kiss(B)}), {B}},
      {"oversized", kiss(big), {}},
      {"oversized_by_escapes", kiss(fends), {}},
      {"oversized_then_frame", cat({kiss(big), kiss(A)}), {A}},
      {"longer_than_serial_buffer", cat({{FEND_B, 0x00}, Bytes(1500, 'y'), {FEND_B}, kiss(A)}), {A}},
      {"txdelay_command", Bytes{FEND_B, 0x01, 0x32, FEND_B}, {}},
      {"command_ff", Bytes{FEND_B, 0xFF, FEND_B}, {}},
      {"other_port_data", cat({{FEND_B, 0x10}, escaped(A), {FEND_B}}), {}},
      {"empty_data_frame", Bytes{FEND_B, 0x00, FEND_B}, {}},
      {"doubled_fends", cat({{FEND_B, FEND_B, FEND_B}, kiss(A), {FEND_B, FEND_B}}), {A}},
      {"shared_fend", cat({{FEND_B, 0x00}, escaped(A), {FEND_B, 0x00}, escaped(B), {FEND_B}}), {A, B}},
      {"escape_at_end", cat({{FEND_B, 0x00}, escaped(A), {FESC_B, FEND_B}}), {}, 1},
      // The line falls silent inside the frame: it is dropped whole before
      // the careful host's next frame opens with a FEND that would end it.
      {"escape_at_end_of_line", cat({{FEND_B, 0x00}, escaped(A), {FESC_B}}), {}, 0, 1},
      // A FEND always ends a frame: the broken one is dropped, the next one kept.
      {"broken_escape_then_frame", cat({{FEND_B, 0x00}, escaped(A), {FESC_B, FEND_B, 0x00}, escaped(B), {FEND_B}}),
       {B}, 1},
      // A client started mid-stream: the frame after the noise crosses what
      // one reception of the port's buffer would hold.
      {"noise_then_frame", cat({noise_without_fend(505, 5), kiss(A)}), {A}},
      {"frame_long_noise_frame", cat({kiss(A), noise_without_fend(2544, 7), kiss(B)}), {A, B}},
      // An unknown escape adds nothing and the frame goes on.
      {"unknown_escape", cat({{FEND_B, 0x00}, escaped(A), {FESC_B, 0x41, FEND_B}}), {A}},
      {"fends_only", Bytes(3000, FEND_B), {}},
      // Noise that arrives while the first frame is on air and the loop
      // waits for the modem: the port overruns, the station carries on.
      {"noise_while_transmitting", cat({kiss(A), noise(3000, 3)}), {A}, 0, 1},
      {"cut_in_address_field", cat({{FEND_B, 0x00}, Bytes(A.begin(), A.begin() + 13), {FEND_B}}), {}},
  };
}

class StationBadInput : public ::testing::TestWithParam<BadInput> {
 protected:
  void SetUp() override { vm::power_on(); }
  static void run_ms(uint64_t ms) { vm::Station::get().run_for(vm::ms(ms)); }
  std::vector<Bytes> on_air() const {
    std::vector<Bytes> all;
    for (sim::AirFrame& f : radio.frames()) {
      all.push_back(std::move(f.bytes));
    }
    return all;
  }
  sim::StationDevices devices;
  sim::RadioTx& radio = devices.radio_tx();
  sim::KissHost& host = devices.host();
};

TEST_P(StationBadInput, StationKeepsRunningAndSendsOnlyTheValidFrames) {
  const BadInput& in = GetParam();
  run_through_startup();  // position frame to the host, host reception armed
  run_ms(200);
  const size_t boot_frames = host.received().size();
  const uint64_t reloads_before = vm::iwdg().reloads();
  const vm::cycles_t garbage_at = vm::now();

  vm::usart1().inject(in.raw.data(), in.raw.size());
  const vm::cycles_t line_time = vm::usart1().char_time() * in.raw.size();
  run_ms(static_cast<uint64_t>(vm::to_seconds(line_time) * 1000) + 2000);

  // A careful host, after the garbage: this frame must still go on air.
  const Bytes after = ui("QX4OK", ">after the garbage");
  host.send(kiss(after));
  run_ms(4000);
  EXPECT_EQ(host.pending(), 0u) << "the station never became ready for the host again";

  // And the radio side still reaches the host.
  sim::afsk_gen::Burst burst;
  const Bytes heard = ui("QX4RX", ">heard on the radio");
  burst.frames = {heard};
  sim::SampledAudio audio(sim::afsk_gen::codes(burst, 1000), vm::now() + vm::ms(20));
  devices.radio_in(&audio);
  run_ms(3000);
  devices.radio_in(nullptr);

  ASSERT_FALSE(vm::Station::get().reset_happened()) << "the station reset";
  std::vector<Bytes> expected = in.valid;
  expected.push_back(after);
  EXPECT_EQ(on_air(), expected);

  bool heard_at_host = false;
  for (size_t i = boot_frames; i < host.received().size(); ++i) {
    heard_at_host = heard_at_host || (host.received()[i].command == 0x00 && host.received()[i].data == heard);
  }
  EXPECT_TRUE(heard_at_host) << "the radio frame did not reach the host";
  EXPECT_EQ(kiss_host_bad_escape, in.bad_escapes);
  EXPECT_EQ(kiss_host_cut, in.cut);
  EXPECT_EQ(kiss_host_no_room, 0);
  EXPECT_EQ(kiss_host_overrun, 0);
  EXPECT_TRUE(vm::iwdg().running());
  // Fed every two seconds all along, not only at the end.
  EXPECT_LT(vm::to_seconds(vm::now() - vm::iwdg().last_reload()), 2.5) << "the watchdog is no longer fed";
  const double seconds = vm::to_seconds(vm::now() - garbage_at);
  EXPECT_GE(static_cast<double>(vm::iwdg().reloads() - reloads_before), seconds / 2.0 - 1.0);
}

INSTANTIATE_TEST_SUITE_P(HostPort, StationBadInput, ::testing::ValuesIn(bad_inputs()),
                         case_name);

}  // namespace
