// Suites of long runs: whole-station tests through many virtual minutes.
// ctest labels their tests `long`, gives each five minutes instead of one and
// starts them first, so that on few cores the others run beside them.
//
//   class WindStation : public ::testing::Test { ... };
//   LONG_RUNS(WindStation);
#pragma once

#include <string>
#include <vector>

// The suites marked so far, in the order of their marks.
std::vector<std::string>& long_run_suites();

inline bool mark_long_runs(const char* suite) {
  long_run_suites().emplace_back(suite);
  return true;
}

#define LONG_RUNS(suite) [[maybe_unused]] const bool long_runs_##suite = mark_long_runs(#suite)
