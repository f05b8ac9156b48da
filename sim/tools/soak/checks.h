// velmora-soak's checks: what the boots logged, read back and held against
// the scenario, in one table.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/soak/scenario.h"

namespace soak {

struct Boot {
  cycles_t start = 0, end = 0;
  int cause = 0;  // vm::ResetCause
  bool ended_by_reset = false;
  unsigned boot_cycles = 0, hard_faults = 0, fault_pc = 0, no_room = 0, overrun = 0;
  unsigned exchanges_deferred = 0, exchanges_forced = 0, repeated = 0;
  // Indexed by the numeric value of a DigiReason, so there is room for the values 0 to 3 only and
  // the array has to grow with that enum.
  unsigned dropped[4] = {};  // the digipeater's counters of frames not repeated, per DigiReason
};

// read_log returns the whole record at once, and the check functions take it by const reference,
// so no check can alter what another one reads.
struct Seen {
  std::vector<Boot> boots;
  std::vector<std::pair<cycles_t, std::string>> to_host;  // at, tnc2, while the host was there
  std::vector<std::pair<cycles_t, std::string>> offered;  // every frame the station sent the host
  struct Air {
    cycles_t keyed, released;
    std::string tnc2;
  };
  std::vector<Air> on_air;
  struct Heard {
    cycles_t end;
    std::string why, step;
  };
  std::map<uint32_t, Heard> heard;
  std::map<uint32_t, std::pair<cycles_t, bool>> sent;  // host frame id: at, armed
  std::map<std::string, std::vector<std::pair<cycles_t, std::string>>> sensor_state;
};

Seen read_log(const std::string& path);

struct Row {
  std::string check, expected, seen;
  bool pass;
};

class Table {
 public:
  // The caller decides whether the row passes. The two strings are for display and are not
  // compared here.
  void check(const std::string& what, const std::string& expected, const std::string& seen, bool pass) {
    rows_.push_back({what, expected, seen, pass});
  }
  void count(const std::string& what, long expected, long seen) {
    check(what, std::to_string(expected), std::to_string(seen), expected == seen);
  }
  // An information row: it passes whatever the number is, so it can never make print return false.
  void note(const std::string& what, long seen) { check(what, "-", std::to_string(seen), true); }
  bool print() const {
    // The starting widths are the lengths of the headings "check", "expected" and "seen", so a
    // column is never narrower than its heading. The first pass over the rows only widens them,
    // and the second prints.
    size_t w0 = 5, w1 = 8, w2 = 4;
    for (const Row& r : rows_) {
      w0 = std::max(w0, r.check.size());
      w1 = std::max(w1, r.expected.size());
      w2 = std::max(w2, r.seen.size());
    }
    std::printf("%-*s  %*s  %*s  %s\n", static_cast<int>(w0), "check", static_cast<int>(w1), "expected",
                static_cast<int>(w2), "seen", "result");
    // A failed row doesn't stop the printing, it only clears ok for good. A table without rows
    // returns true.
    bool ok = true;
    for (const Row& r : rows_) {
      std::printf("%-*s  %*s  %*s  %s\n", static_cast<int>(w0), r.check.c_str(), static_cast<int>(w1),
                  r.expected.c_str(), static_cast<int>(w2), r.seen.c_str(), r.pass ? "pass" : "FAIL");
      ok = ok && r.pass;
    }
    return ok;
  }

 private:
  std::vector<Row> rows_;
};

void check_resets(const Plan& p, const Seen& s, Table& t);
void check_host_frames(const Plan& p, const Seen& s, Table& t);
void check_radio_frames(const Plan& p, const Seen& s, Table& t);
void check_digipeater(const Plan& p, const Seen& s, Table& t);
void check_reports(const Seen& s, Table& t);
void check_telemetry_bits(const Seen& s, Table& t);

}  // namespace soak
