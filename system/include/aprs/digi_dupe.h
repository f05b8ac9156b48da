// Duplicate memory of the digipeater: what it repeated and what it heard
// another station repeat, for a window of seconds, so that a frame is
// repeated at most once however often it is heard. Each frame is kept as a
// 16-bit key of its source, destination and information field (trailing
// CR, LF and spaces ignored; the path is not part of it) and a time stamp
// in units of 1.024 s; the oldest entry makes room for a new one.
//
// Two different frames share a key with a chance of 1 in 65536, so a frame
// looked up among L live entries is taken for a repeat it is not with a
// chance of about L / 65536: 1 in 2048 with the memory full.
#pragma once

#include <cstdint>

#include "aprs/ax25.h"

// 30 s at 30 % load are 9 s of air; the shortest frame that can enter the
// memory (three addresses, one information byte) with a 100 ms preamble
// takes about 0.28 s of it: 32 of them.
constexpr uint8_t DIGI_DUPE_ENTRIES = 32;
// Longest window: an entry must be forgotten long before its time stamp,
// one byte of 1.024 s units, comes round again (262 s).
constexpr uint8_t DIGI_DUPE_SECONDS_MAX = 120;

// The key of a frame with these addresses and information field.
uint16_t digi_dupe_key(const AX25Call* dst, const AX25Call* src, const uint8_t* info, uint16_t len);
// Forgets everything (start-up).
void digi_dupe_clear();
// Remembers a key at the present time (master_time).
void digi_dupe_remember(uint16_t key);
// Whether the key was remembered within the last window_sec seconds (with
// the stamps' resolution, up to 2 s more); forgets older entries.
bool digi_dupe_seen(uint16_t key, uint8_t window_sec);
// Forgets entries older than window_sec; at least once a minute, so that no
// stamp lives long enough to come round again.
void digi_dupe_expire(uint8_t window_sec);
