// The station's own reports told apart by their text, and the schedule they
// follow, counted in scheduler runs from reset.
#pragma once

#include <string>
#include <vector>

#include "aprs/telemetry.h"
#include "station_config.h"

// "beacon", "wx", "telemetry", "parm", "eqns", "unit", "status" from a TNC2
// line (the host's weather frame is a "wx" as well).
inline std::string own_report_kind(const std::string& tnc2) {
  const std::string info = tnc2.substr(tnc2.find(':') + 1);
  const std::string definition = std::string(":") + telemetry_addressee.text + ":";
  if (info.rfind(definition, 0) == 0) {
    const std::string d = info.substr(definition.size(), 4);
    return d == "PARM" ? "parm" : d == "EQNS" ? "eqns" : d == "UNIT" ? "unit" : "message " + d;
  }
  switch (info.empty() ? '\0' : info[0]) {
    case '=':
      return "beacon";
    case '!':
      return "wx";
    case 'T':
      return "telemetry";
    case '>':
      return "status";
    default:
      return "other " + info;
  }
}

// What run n sends, in order ("wx_host" for the weather frame to the host):
// host weather every 2nd run, definitions and status on run 5 and every
// 150th after, weather on air every 7th, telemetry every 10th, the beacon
// every 45th; within a run beacon, weather on air, weather to the host,
// telemetry, definitions.
inline std::vector<std::string> own_report_plan(int n) {
  std::vector<std::string> k;
  if (n % _BCN_INTERVAL == 0) k.push_back("beacon");
  if (n % _WX_INTERVAL == 0) k.push_back("wx");
  if (n % 2 == 0) k.push_back("wx_host");
  if (n % 10 == 0) k.push_back("telemetry");
  if (n >= 5 && (n - 5) % 150 == 0) {
    for (const char* d : {"parm", "eqns", "unit", "status"}) k.push_back(d);
  }
  return k;
}
