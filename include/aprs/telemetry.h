// APRS telemetry of the station's own health: value reports, the channel
// definitions (names, equations, units) and the status text.
#pragma once

#include <cstdint>

#include "aprs/beacon.h"
#include "drivers/dallas.h"
#include "station_config.h"

enum pressure_qf_t : uint8_t {
  PRESSURE_QF_UNKNOWN = 0,
  PRESSURE_QF_FULL = 1,
  PRESSURE_QF_NOT_AVALIABLE = 2,
  PRESSURE_QF_DEGRADATED = 3,
};
enum humidity_qf_t : uint8_t {
  HUMIDITY_QF_UNKNOWN = 0,
  HUMIDITY_QF_FULL = 1,
  HUMIDITY_QF_NOT_AVALIABLE = 2,
  HUMIDITY_QF_DEGRADATED = 3,
};
enum wind_qf_t : uint8_t {
  WIND_QF_UNKNOWN = 0,
  WIND_QF_FULL = 1,
  WIND_QF_NOT_AVALIABLE = 2,
  WIND_QF_DEGRADATED = 3,
};

// Sequence number of the next value report, 0..999.
extern uint16_t telemetry_counter;
constexpr uint16_t TELEMETRY_SEQUENCE_LIMIT = 1000;

// Temperature channel: (t + 50) x 2, 0 below -50 degC, 255 above 70 degC.
[[nodiscard]] uint8_t telemetry_temperature_code(float temperature);

// The traffic channels take 0..255: a count above it reports as 255, never
// as its remainder.
constexpr uint8_t telemetry_count(uint16_t count) { return count > UINT8_MAX ? UINT8_MAX : static_cast<uint8_t>(count); }

// "T#sss,a1,a2,a3,a4,a5,bbbbbbb0" with the counts saturated; returns its full
// length, writing at most `size` characters.
[[nodiscard]] uint16_t telemetry_values_text(char* out, uint16_t size, uint16_t sequence, uint16_t rx_pkts,
                                             uint16_t tx_pkts, uint16_t digi_pkts, uint16_t kiss_pkts,
                                             float temperature, dallas_qf_t dallas_qf,
                               pressure_qf_t press_qf, humidity_qf_t humid_qf, wind_qf_t anemometer_qf);

// The definitions belong to the station sending the telemetry: its callsign
// with the SSID (none for SSID 0), space-padded to the nine characters of an
// APRS message addressee.
constexpr uint8_t TELEMETRY_ADDRESSEE_LN = 9;
struct telemetry_addressee_t {
  char text[TELEMETRY_ADDRESSEE_LN + 1];
};
[[nodiscard]] constexpr telemetry_addressee_t telemetry_make_addressee(const char* call, uint8_t ssid) {
  telemetry_addressee_t a{};
  beacon_writer_t w{a.text, TELEMETRY_ADDRESSEE_LN, 0};
  w.put(call);
  if (ssid != 0) {
    w.put('-');
    beacon_put_int(w, ssid, 0);
  }
  while (w.len < TELEMETRY_ADDRESSEE_LN) {
    w.put(' ');
  }
  return a;
}
constexpr telemetry_addressee_t telemetry_addressee = telemetry_make_addressee(_CALL, _SSID);

constexpr const char TELEMETRY_PARM[] =
    "PARM.Rx10min,Tx10min,Digi10min,HostTx10m,Tempre,DS_QF_FULL,DS_QF_DEGRAD,DS_QF_NAVBLE,QNH_QF_NAVBLE,"
    "HUM_QF_NAVBLE,WIND_QF_DEGR,WIND_QF_NAVB";
constexpr const char TELEMETRY_EQNS[] = "EQNS.0,1,0,0,1,0,0,1,0,0,1,0,0,0.5,-50";
constexpr const char TELEMETRY_UNIT[] = "UNIT.Pkt,Pkt,Pkt,Pkt,DegC,Hi,Hi,Hi,Hi,Hi,Hi,Hi";
constexpr const char TELEMETRY_STATUS[] = ">Velmora firmware " SW_VER "-" SW_DATE " by ZX9QRV";

// ":addressee:definition"; returns its full length, writing at most `size`
// characters.
[[nodiscard]] uint16_t telemetry_definition_text(char* out, uint16_t size, const char* definition);

// One value report on air; returns once the transmission has started.
void telemetry_send_values(uint16_t rx_pkts, uint16_t tx_pkts, uint16_t digi_pkts, uint16_t kiss_pkts,
                           float temperature, dallas_qf_t dallas_qf, pressure_qf_t press_qf, humidity_qf_t humid_qf,
                           wind_qf_t anemometer_qf);
// PARM, EQNS and UNIT, 1.2 s apart; returns 1.2 s after starting the last,
// which may still be on air.
void telemetry_send_chns_description();
// The status text; returns once the transmission has started.
void telemetry_send_status();
