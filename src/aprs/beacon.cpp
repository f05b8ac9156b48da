// Position beacon, and the queueing of every report the station originates.
#include "aprs/beacon.h"

#include <cstring>

#include "aprs/afsk_modulator.h"
#include "aprs/ax25_encoder.h"
#include "channel_access.h"
#include "main.h"
#include "wait_hook.h"

static_assert(BEACON_OWN_TEXT_LEN < MAIN_OWN_APRS_MSG_SIZE, "the beacon text must fit the message buffer");

uint8_t beacon_format_own_text(char* out, uint16_t size) {
  if (size == 0) {
    return 0;
  }
  const uint16_t n = BEACON_OWN_TEXT_LEN < size ? BEACON_OWN_TEXT_LEN : static_cast<uint16_t>(size - 1);
  std::memcpy(out, beacon_own_text.text, n);
  out[n] = '\0';
  return static_cast<uint8_t>(n);
}

void beacon_wait_for_tx_end() {
  while (main_afsk.sending) {
    main_busy_wait();
  }
}

void beacon_send_own_msg(bool lock_digi) {
  // Queued once the channel is its, the modem idle (a frame queued behind
  // one still on air could overrun the transmit queue, and as it starts no
  // transmission of its own it would go uncounted): a repeat heard during
  // the wait goes before it, and the queue then holds this frame alone.
  if (!channel_access_wait()) {
    return;
  }
  ax25_sendVia_fx25(&main_ax25, _FX25_TX, main_own_path, main_own_path_ln, main_own_aprs_msg, main_own_aprs_msg_len);
  // Set once on air: a frame heard during the wait is not the one to skip.
  if (lock_digi) {
    after_tx_lock = 1;
  }
  afsk_txStart(&main_afsk);
}

void beacon_send_own() {
  main_own_aprs_msg_len = beacon_format_own_text(main_own_aprs_msg, sizeof main_own_aprs_msg);
  beacon_send_own_msg(true);
}
