// SetHardware queries of the host.
#include "kiss_hardware.h"

#include <cstring>

#include "KissCommunication.h"
#include "aprs/afsk_carrier.h"
#include "aprs/beacon.h"
#include "aprs/digi.h"
#include "channel_access.h"
#include "main.h"
#include "station_config.h"

namespace {

uint16_t kiss_hw_mark_peak = 0;
uint16_t kiss_hw_space_peak = 0;

constexpr uint32_t KISS_HW_FULL_SWING = 4095;  // a demodulator sample's peak

uint32_t kiss_hw_percent_of_swing(uint16_t peak) { return (uint32_t{peak} * 100 + KISS_HW_FULL_SWING / 2) / KISS_HW_FULL_SWING; }

uint32_t kiss_hw_host_dropped() {
  return uint32_t{kiss_host_no_room} + kiss_host_overrun + kiss_host_cut + kiss_host_bad_escape +
         kiss_host_other_port + kiss_host_refused;
}

bool kiss_hw_is(const uint8_t* query, uint16_t len, const char* name) {
  const size_t n = std::strlen(name);
  return len >= n && std::memcmp(query, name, n) == 0;
}

// The answer's text after "NAME:".
void kiss_hw_text(const uint8_t* query, uint16_t len, beacon_writer_t& w) {
  if (kiss_hw_is(query, len, "TNC:")) {
    w.put("TNC:");
    w.put(KISS_HW_FIRMWARE);
  } else if (kiss_hw_is(query, len, "TXBUF:")) {
    w.put("TXBUF:");
    beacon_put_uint(w, kiss_host_bytes_waiting() + fifo_len(&main_afsk.tx_fifo), 1);
  } else if (kiss_hw_is(query, len, "LEVEL:")) {
    const uint16_t loudest = kiss_hw_mark_peak > kiss_hw_space_peak ? kiss_hw_mark_peak : kiss_hw_space_peak;
    w.put("LEVEL:");
    beacon_put_uint(w, kiss_hw_percent_of_swing(loudest), 1);
    w.put(" (");
    beacon_put_uint(w, kiss_hw_percent_of_swing(kiss_hw_mark_peak), 1);
    w.put('/');
    beacon_put_uint(w, kiss_hw_percent_of_swing(kiss_hw_space_peak), 1);
    w.put(')');
  } else if (kiss_hw_is(query, len, "STATS:")) {
    w.put("STATS:");
    for (uint8_t i = 0; i < KISS_HW_STATS_LEN; ++i) {
      if (i != 0) {
        w.put(' ');
      }
      w.put(KISS_HW_STATS[i].name);
      w.put('=');
      beacon_put_uint(w, KISS_HW_STATS[i].value(), 1);
    }
  }
}

}  // namespace

// One line per counter.
const kiss_hw_stat_t KISS_HW_STATS[] = {
    {"heard", [] { return rx_since_boot; }},
    {"sent", [] { return tx_since_boot; }},
    {"digipeated", [] { return digi_since_boot; }},
    // Frames that asked the digipeater and were not repeated, per reason.
    {"digi-duplicate", [] { return uint32_t{digi_dropped_duplicate}; }},
    {"digi-own", [] { return uint32_t{digi_dropped_own}; }},
    {"digi-path", [] { return uint32_t{digi_dropped_path}; }},
    {"digi-held", [] { return uint32_t{digi_dropped_held}; }},
    {"dropped-busy", [] { return channel_busy_drops; }},
    {"host-dropped", kiss_hw_host_dropped},
    {"busy%", kiss_hw_busy_percent},
};
const uint8_t KISS_HW_STATS_LEN = sizeof KISS_HW_STATS / sizeof KISS_HW_STATS[0];

void kiss_hw_frame_heard() {
  kiss_hw_mark_peak = afsk_carrier_mark_peak;
  kiss_hw_space_peak = afsk_carrier_space_peak;
}

uint32_t kiss_hw_busy_percent() {
  uint32_t busy = channel_busy_ticks;
  uint32_t total = master_time / SYSTICK_TICKS_PERIOD;
  // Both scaled down alike until a hundred times the busy time fits 32 bits.
  while (busy > UINT32_MAX / 100) {
    busy >>= 1;
    total >>= 1;
  }
  return total == 0 ? 0 : busy * 100 / total;
}

void kiss_hw_answer(const uint8_t* query, uint16_t len, srl_context_t* port) {
  // The answer is plain text, which needs no escapes: it is written in
  // place after the frame's command byte.
  uint8_t* const out = port->srl_tx_buf_pointer;
  const uint16_t out_len = srl_tx_max_ln(port->srl_tx_buf_ln);
  uint16_t n = 0;
  kiss_reset_buffer(out, out_len, &n);
  out[1] = KISS_CMD_SETHARDWARE;
  beacon_writer_t w{reinterpret_cast<char*>(out + n), static_cast<uint16_t>(out_len - n - 1), 0};
  kiss_hw_text(query, len, w);
  if (w.len == 0 || w.len > w.size) {
    return;
  }
  n = static_cast<uint16_t>(n + w.len);
  kiss_finalize_buffer(out, out_len, &n);
  // The caller waits for the port to be free, and the answer is built to the length it sends.
  (void)srl_start_tx(port, static_cast<int16_t>(n));
}
