// Bytes in the HDLC queue, the modem's receive queue between the deframer
// and the AX.25 receiver: flags, aborts and escapes as the deframer writes
// them, and any byte between. The first input byte sets the digipeater's
// mode and hold time, the rest go into the queue one by one, with the
// receive passes the sampling interrupt would run meanwhile (21 per byte,
// as at 1200 bit/s), and the main loop's decoded-frame step after each;
// held frames get the one-second polls their hold needs at the end.
//
// Checks: every frame in the mailbox has a good FCS and the form of a UI
// frame, and every frame with a good FCS and that form that the queue holds
// reaches it, in order; the host gets exactly those, KISS-wrapped, that fit
// its buffer; and what the digipeater puts on air is, in order, heard frames
// that asked for WIDE1-1 as their first hop, not yet used (and passed the
// SSID filter), and were not the station's own, with the same source,
// destination and information, via the station's callsign and SSID and
// WIDE1 marked as used (and WIDE2-1 when the frame had WIDE2-1 or WIDE2-2
// next, not yet used). Nothing goes on air with the digipeater off.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "aprs/afsk.h"
#include "aprs/ax25.h"
#include "aprs/digi.h"
#include "drivers/serial.h"
#include "fuzz/fuzz_station.h"
#include "main.h"
#include "station_config.h"
#include "vm/usart.h"

namespace {

constexpr size_t HDLC_INPUT_MAX = 2048;
constexpr int PASSES_PER_BYTE = 21;  // receive passes (3200 a second) per byte at 1200 bit/s
constexpr size_t ADDR_LEN = 7;
// The longest the loop can spend on one frame: its KISS form to the host,
// the preset delay and a repeat that fills the transmit queue.
constexpr vm::cycles_t FRAME_WORK_MAX = vm::ms(6500);

// A frame with a good FCS in the queue bytes, as the AX.25 receiver should
// find them: between two unescaped flags, with the escapes undone, at least
// 18 and at most 512 bytes; an abort drops the frame up to the next flag.
std::vector<std::vector<uint8_t>> queue_frames(const uint8_t* q, size_t n) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> cur;
  bool in_frame = false, escape = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = q[i];
    if (!escape && c == HDLC_FLAG) {
      if (in_frame && cur.size() >= AX25_MIN_FRAME_LEN && cur.size() <= CONFIG_AX25_FRAME_BUF_LEN &&
          fuzz_fcs_good(cur)) {
        frames.emplace_back(cur.begin(), cur.end() - 2);
      }
      in_frame = true;
      cur.clear();
    } else if (!escape && c == HDLC_RESET) {
      in_frame = false;
    } else if (!escape && c == AX25_ESC) {
      escape = true;
      continue;
    } else if (in_frame) {
      cur.push_back(c);
      in_frame = cur.size() <= CONFIG_AX25_FRAME_BUF_LEN;
    }
    escape = false;
  }
  return frames;
}

// One address of a frame: the callsign up to its padding, the SSID, the H bit.
struct Address {
  std::string call;
  uint8_t ssid;
  bool h;
};

Address address_at(const std::vector<uint8_t>& f, size_t i) {
  Address a{"", static_cast<uint8_t>((f[i * ADDR_LEN + 6] >> 1) & 0x0F), (f[i * ADDR_LEN + 6] & 0x80) != 0};
  for (size_t k = 0; k < 6; ++k) {
    const char c = static_cast<char>(f[i * ADDR_LEN + k] >> 1);
    if (c == ' ' || c == '\0') {
      break;
    }
    a.call.push_back(c);
  }
  return a;
}

// A UI frame taken apart (fuzz_is_ui_frame holds).
struct UiFrame {
  std::vector<Address> addrs;  // destination, source, repeaters
  std::vector<uint8_t> info;
};

UiFrame ui_parts(const std::vector<uint8_t>& f) {
  UiFrame u;
  u.addrs = {address_at(f, 0), address_at(f, 1)};
  size_t n = 2;
  while ((f[n * ADDR_LEN - 1] & 0x01) == 0 && n < 2 + AX25_MAX_RPT) {
    u.addrs.push_back(address_at(f, n++));
  }
  u.info.assign(f.begin() + static_cast<long>(n * ADDR_LEN + 2), f.end());
  return u;
}

bool is(const Address& a, const char* call, uint8_t ssid, bool h) { return a.call == call && a.ssid == ssid && a.h == h; }

// `air` is the digipeated form of the heard frame `heard`, which is not the
// station's own.
bool digipeated_from(const UiFrame& air, const UiFrame& heard) {
  const size_t rpts = heard.addrs.size() - 2;
  if (rpts == 0 || !is(heard.addrs[2], "WIDE1", 1, false) ||
      (heard.addrs[1].call == _CALL && heard.addrs[1].ssid == _SSID)) {
    return false;
  }
  const bool wide2 = rpts >= 2 && heard.addrs[3].call == "WIDE2" && (heard.addrs[3].ssid == 1 || heard.addrs[3].ssid == 2) &&
                     !heard.addrs[3].h;
  if (rpts >= 2 && !wide2) {
    return false;
  }
  if (air.addrs.size() != (wide2 ? 5u : 4u) || air.info != heard.info) {
    return false;
  }
  const Address& dst = heard.addrs[0];
  const Address& src = heard.addrs[1];
  return is(air.addrs[0], dst.call.c_str(), dst.ssid, false) && is(air.addrs[1], src.call.c_str(), src.ssid, false) &&
         is(air.addrs[2], _CALL, _SSID, true) && is(air.addrs[3], "WIDE1", 0, true) &&
         (!wide2 || is(air.addrs[4], "WIDE2", 1, false));
}

bool ssid_filtered(digi_mode_t mode) { return mode == DIGI_ON_SSID_WIDE1 || mode == DIGI_VISCOUS_SSID_WIDE1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > HDLC_INPUT_MAX) {
    return -1;
  }
  fuzz_radio_side_bring_up(false);
  const digi_mode_t mode = static_cast<digi_mode_t>(data[0] % 5);
  fuzz_digi_as_at_reset(mode, static_cast<uint8_t>(data[0] / 5 % 4));
  ++data;
  --size;
  fuzz_deadline(vm::now() + (size / AX25_MIN_FRAME_LEN + 2) * FRAME_WORK_MAX);

  std::vector<uint8_t> line;
  const vm::Subscription host = vm::usart1().on_transmit([&](uint8_t byte, vm::cycles_t) { line.push_back(byte); });
  const FuzzRadio radio;

  std::vector<std::vector<uint8_t>> heard;  // the mailbox's frames, FCS removed
  std::vector<uint8_t> expected;            // and what the host should get of them
  const auto main_loop_step = [&] {
    if (ax25_new_msg_rx_flag == 1) {
      heard.push_back(fuzz_checked_heard_frame(ax25_rxed_frame.raw_data, ax25_rxed_frame.raw_msg_len));
      const std::vector<uint8_t> kiss = fuzz_kiss_data_frame(heard.back());
      if (kiss.size() < TX_BUFFER_1_LN) {
        expected.insert(expected.end(), kiss.begin(), kiss.end());
      }
      main_rx_frame_handle();  // as a pass of the loop does
      digi_send_pending();
    }
  };
  for (size_t i = 0; i < size; ++i) {
    fifo_push(&main_afsk.rx_fifo, data[i]);  // never full: each byte is taken before the next
    // The passes until the next byte; once the queue is empty and no
    // delivery is under way, the rest would do nothing.
    for (int p = 0; p < PASSES_PER_BYTE && (p == 0 || main_ax25.deliver_len != 0); ++p) {
      ax25_poll(&main_ax25);
      main_loop_step();
    }
  }
  // The channel falls quiet: the deframer aborts whatever it was receiving
  // (twice, as the first may be taken as data after an escape).
  fifo_push(&main_afsk.rx_fifo, HDLC_RESET);
  fifo_push(&main_afsk.rx_fifo, HDLC_RESET);
  ax25_poll(&main_ax25);
  // Held frames: the one-second polls until the hold is over.
  for (int s = 0; s <= digi_viscous_delay_sec; ++s) {
    (void)digi_pool_viscous();
  }
  while (main_afsk.sending || main_kiss_srl_ctx.srl_tx_state != SRL_TX_IDLE) {
    platform_wait();
  }

  // The mailbox got every good UI frame of the queue, in order.
  std::vector<std::vector<uint8_t>> good;
  for (std::vector<uint8_t>& f : queue_frames(data, size)) {
    if (fuzz_is_ui_frame(f)) {
      good.push_back(std::move(f));
    }
  }
  fuzz_require(heard == good, "the mailbox held other than the good frames in the queue");
  fuzz_require(line == expected, "the host got other than the frames heard");

  const std::vector<std::vector<uint8_t>> air = radio.frames_on_air();
  fuzz_require(mode != DIGI_OFF || air.empty(), "a repeat with the digipeater off");
  size_t next = 0;  // heard frames looked at so far
  for (const std::vector<uint8_t>& a : air) {
    fuzz_require(fuzz_is_ui_frame(a), "a repeat that is no UI frame");
    const UiFrame sent = ui_parts(a);
    bool repeat = false;  // of a frame heard after the last one repeated
    while (!repeat && next < heard.size()) {
      const UiFrame h = ui_parts(heard[next++]);
      repeat = (!ssid_filtered(mode) || (h.addrs[1].ssid >= 7 && h.addrs[1].ssid <= 9)) && digipeated_from(sent, h);
    }
    fuzz_require(repeat, "a repeat of no frame heard via WIDE1-1");
  }
  return 0;
}
