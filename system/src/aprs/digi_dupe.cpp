// Duplicate memory of the digipeater.
#include "aprs/digi_dupe.h"

#include "aprs/crc.h"
#include "station_interface.h"

namespace {

static_assert((DIGI_DUPE_ENTRIES & (DIGI_DUPE_ENTRIES - 1)) == 0, "the ring index wraps by a mask");
constexpr uint8_t DIGI_DUPE_MASK = DIGI_DUPE_ENTRIES - 1;
// master_time in 1.024 s units: its low byte runs on evenly when master_time
// wraps, which a division by 1000 would not.
constexpr uint8_t DIGI_DUPE_STAMP_SHIFT = 10;
constexpr uint16_t DIGI_DUPE_STAMP_MS = 1u << DIGI_DUPE_STAMP_SHIFT;
// A stamp differs from the present by the age rounded down or up: a window
// of one unit more than the seconds keeps every entry of that age live.
constexpr uint8_t digi_dupe_units(uint8_t window_sec) {
  return static_cast<uint8_t>((window_sec * 1000u + DIGI_DUPE_STAMP_MS - 1) / DIGI_DUPE_STAMP_MS + 1);
}
static_assert(digi_dupe_units(DIGI_DUPE_SECONDS_MAX) + 120 < 256,
              "an entry is forgotten two minutes before its stamp comes round again");

// A ring in the order of remembering, so the oldest entry is always the one
// after the newest: it is forgotten first and overwritten first.
uint16_t digi_dupe_keys[DIGI_DUPE_ENTRIES];
uint8_t digi_dupe_stamps[DIGI_DUPE_ENTRIES];
uint8_t digi_dupe_newest = 0;
uint8_t digi_dupe_live = 0;

uint8_t digi_dupe_now() { return static_cast<uint8_t>(master_time >> DIGI_DUPE_STAMP_SHIFT); }

uint8_t digi_dupe_at(uint8_t back) { return static_cast<uint8_t>((digi_dupe_newest - back) & DIGI_DUPE_MASK); }

uint16_t digi_dupe_add_call(uint16_t crc, const AX25Call* a) {
  for (const char c : a->call) {
    crc = updcrc_ccitt(static_cast<uint8_t>(c), crc);
  }
  return updcrc_ccitt(static_cast<uint8_t>(a->ssid & 0x0F), crc);
}

bool digi_dupe_trailing(uint8_t c) { return c == '\r' || c == '\n' || c == ' '; }

}  // namespace

uint16_t digi_dupe_key(const AX25Call* dst, const AX25Call* src, const uint8_t* info, uint16_t len) {
  while (len > 0 && digi_dupe_trailing(info[len - 1])) {
    --len;
  }
  // Both callsign fields are six bytes, padded with NUL: the information
  // field always starts at the same place.
  uint16_t crc = digi_dupe_add_call(digi_dupe_add_call(CRC_CCITT_INIT, dst), src);
  for (uint16_t i = 0; i < len; ++i) {
    crc = updcrc_ccitt(info[i], crc);
  }
  return crc;
}

void digi_dupe_clear() { digi_dupe_live = 0; }

void digi_dupe_remember(uint16_t key) {
  digi_dupe_newest = static_cast<uint8_t>((digi_dupe_newest + 1) & DIGI_DUPE_MASK);
  digi_dupe_keys[digi_dupe_newest] = key;
  digi_dupe_stamps[digi_dupe_newest] = digi_dupe_now();
  if (digi_dupe_live < DIGI_DUPE_ENTRIES) {
    ++digi_dupe_live;
  }
}

void digi_dupe_expire(uint8_t window_sec) {
  const uint8_t now = digi_dupe_now();
  const uint8_t units = digi_dupe_units(window_sec);
  while (digi_dupe_live > 0 &&
         static_cast<uint8_t>(now - digi_dupe_stamps[digi_dupe_at(static_cast<uint8_t>(digi_dupe_live - 1))]) >= units) {
    --digi_dupe_live;
  }
}

bool digi_dupe_seen(uint16_t key, uint8_t window_sec) {
  digi_dupe_expire(window_sec);
  for (uint8_t back = 0; back < digi_dupe_live; ++back) {
    if (digi_dupe_keys[digi_dupe_at(back)] == key) {
      return true;
    }
  }
  return false;
}
