// APRS telemetry of the station's own health.
#include "aprs/telemetry.h"

#include <cstring>
#include <initializer_list>

#include "delay.h"
#include "main.h"

// Puts the station's health figures, their channel definitions and a status text on the air. Each
// sender builds its text in the shared main_own_aprs_msg, sets main_own_aprs_msg_len and hands
// over to beacon_send_own_msg, which blocks until the channel is granted and may drop the frame.
// The text builders write only to the buffer they are given. The counter numbers the values frames
// and advances even when a frame is dropped.
uint16_t telemetry_counter = 0;

namespace {

constexpr float TELEMETRY_TEMPERATURE_MIN = -50.0f;
constexpr float TELEMETRY_TEMPERATURE_MAX = 70.0f;
constexpr uint8_t TELEMETRY_TEMPERATURE_ABOVE = 255;
constexpr uint16_t TELEMETRY_DEFINITION_PAUSE_MS = 1200;

// The two ones are the colons around the addressee, and the minus one takes off the literal's NUL.
// The strict comparison keeps a byte for the terminator.
static_assert(1 + TELEMETRY_ADDRESSEE_LN + 1 + sizeof TELEMETRY_PARM - 1 < MAIN_OWN_APRS_MSG_SIZE,
              "the channel names must fit the message buffer");
static_assert(sizeof TELEMETRY_STATUS - 1 < MAIN_OWN_APRS_MSG_SIZE, "the status must fit the message buffer");

char bit(bool on) { return on ? '1' : '0'; }

// Formats into main_own_aprs_msg without clearing it first, and sends.
void send_definition(const char* definition) {
  // The limit is one below the buffer size, so that the NUL at index n has a place.
  const uint16_t n = telemetry_definition_text(main_own_aprs_msg, MAIN_OWN_APRS_MSG_SIZE - 1, definition);
  main_own_aprs_msg_len = static_cast<uint8_t>(n);
  main_own_aprs_msg[n] = '\0';
  beacon_send_own_msg(true);
}

}  // namespace

uint8_t telemetry_temperature_code(float temperature) {
  // Negated so that NaN, which fails every ordered comparison, gives 0 like a reading below the
  // range.
  if (!(temperature >= TELEMETRY_TEMPERATURE_MIN)) {
    return 0;
  }
  if (temperature > TELEMETRY_TEMPERATURE_MAX) {
    return TELEMETRY_TEMPERATURE_ABOVE;
  }
  // Half-degree steps counted from -50, the fraction cut off: 25.3 gives 150.6 and so 150, and 70
  // gives 240, which stays clear of the code for above range.
  float s = temperature + 50.0f;
  s = s + s;
  return static_cast<uint8_t>(static_cast<uint32_t>(s));
}

uint16_t telemetry_values_text(char* out, uint16_t size, uint16_t sequence, uint16_t rx_pkts, uint16_t tx_pkts,
                               uint16_t digi_pkts, uint16_t kiss_pkts, float temperature, dallas_qf_t dallas_qf,
                               pressure_qf_t press_qf, humidity_qf_t humid_qf, wind_qf_t anemometer_qf) {
  beacon_writer_t w{out, size, 0};
  w.put("T#");
  beacon_put_int(w, sequence, 3);
  for (uint8_t analog : {telemetry_count(rx_pkts), telemetry_count(tx_pkts), telemetry_count(digi_pkts),
                         telemetry_count(kiss_pkts), telemetry_temperature_code(temperature)}) {
    w.put(',');
    beacon_put_int(w, analog, 3);
  }
  w.put(',');
  // Eight flags follow. The first three are exclusive, and all zero for any other state of the
  // sensor.
  w.put(bit(dallas_qf == DALLAS_QF_FULL));
  w.put(bit(dallas_qf == DALLAS_QF_DEGRADATED));
  w.put(bit(dallas_qf == DALLAS_QF_NOT_AVALIABLE));
  w.put(bit(press_qf == PRESSURE_QF_UNKNOWN || press_qf == PRESSURE_QF_NOT_AVALIABLE));
  w.put(bit(humid_qf == HUMIDITY_QF_UNKNOWN || humid_qf == HUMIDITY_QF_NOT_AVALIABLE));
  // The two wind bits form a pair: 10 for degraded, 01 for not available, 11 for unknown, 00
  // otherwise.
  w.put(bit(anemometer_qf == WIND_QF_DEGRADATED || anemometer_qf == WIND_QF_UNKNOWN));
  w.put(bit(anemometer_qf == WIND_QF_NOT_AVALIABLE || anemometer_qf == WIND_QF_UNKNOWN));
  w.put('0');
  return w.len;
}

uint16_t telemetry_definition_text(char* out, uint16_t size, const char* definition) {
  beacon_writer_t w{out, size, 0};
  w.put(':');
  w.put(telemetry_addressee.text);
  w.put(':');
  w.put(definition);
  return w.len;
}

void telemetry_send_values(uint16_t rx_pkts, uint16_t tx_pkts, uint16_t digi_pkts, uint16_t kiss_pkts,
                           float temperature, dallas_qf_t dallas_qf, pressure_qf_t press_qf, humidity_qf_t humid_qf,
                           wind_qf_t anemometer_qf) {
  std::memset(main_own_aprs_msg, 0, sizeof main_own_aprs_msg);
  const uint16_t sequence = telemetry_counter++;
  const uint16_t n = telemetry_values_text(main_own_aprs_msg, MAIN_OWN_APRS_MSG_SIZE - 1, sequence, rx_pkts, tx_pkts,
                                           digi_pkts, kiss_pkts, temperature, dallas_qf, press_qf, humid_qf,
                                           anemometer_qf);
  main_own_aprs_msg_len = static_cast<uint8_t>(n);
  // The frame carries the value from before the increment, so the number after
  // TELEMETRY_SEQUENCE_LIMIT - 1 is 0.
  if (telemetry_counter >= TELEMETRY_SEQUENCE_LIMIT) {
    telemetry_counter = 0;
  }
  main_own_aprs_msg[n] = '\0';
  beacon_send_own_msg(true);
}

void telemetry_send_chns_description() {
  beacon_wait_for_tx_end();
  std::memset(main_own_aprs_msg, 0, sizeof main_own_aprs_msg);
  send_definition(TELEMETRY_PARM);
  // Sending returns with the frame still on air, so the pause is counted from the end of the
  // transmission. A definition dropped on a busy channel is not repeated.
  beacon_wait_for_tx_end();
  delay_fixed(TELEMETRY_DEFINITION_PAUSE_MS);
  send_definition(TELEMETRY_EQNS);
  beacon_wait_for_tx_end();
  delay_fixed(TELEMETRY_DEFINITION_PAUSE_MS);
  send_definition(TELEMETRY_UNIT);
  delay_fixed(TELEMETRY_DEFINITION_PAUSE_MS);
}

void telemetry_send_status() {
  std::memset(main_own_aprs_msg, 0, sizeof main_own_aprs_msg);
  beacon_writer_t w{main_own_aprs_msg, MAIN_OWN_APRS_MSG_SIZE - 1, 0};
  w.put(TELEMETRY_STATUS);
  main_own_aprs_msg_len = static_cast<uint8_t>(w.len);
  // With false the digipeater's after_tx_lock is not set by this frame, unlike the other telemetry
  // sends.
  beacon_send_own_msg(false);
}
