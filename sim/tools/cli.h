// What the owner's tools share on the command line: --help and --version
// (the project's version and the station's callsign), strict option values
// and clear errors with exit status 2, progress on a terminal.
#pragma once

#include <string>

#include "vm/vm.h"

namespace sim {

// Walks the arguments of `tool`; --help prints `usage` (exit 0) and
// --version the version lines (exit 0) wherever they stand.
class Args {
 public:
  Args(const char* tool, std::string usage, int argc, char** argv);
  // The next argument; false when there is none.
  bool next();
  const std::string& arg() const { return arg_; }
  bool is(const char* name) const { return arg_ == name; }
  // The value of the current option, or the run ends with an error.
  const char* value();
  // The value as a finite number in [lo, hi].
  double number(double lo, double hi);
  // The value as a whole number in [lo, hi] (decimal, or hex with 0x).
  long long whole(long long lo, long long hi);
  // Ends the run: "TOOL: why" and a pointer to --help on stderr, exit 2.
  [[noreturn]] void fail(const std::string& why) const;

 private:
  const char* tool_;
  std::string usage_;
  int argc_;
  char** argv_;
  int at_ = 0;
  std::string arg_;
};

// The two lines --version prints for `tool`.
std::string version_text(const char* tool);

// A finite number in [lo, hi] from all of `text`; false otherwise.
bool parse_number(const char* text, double lo, double hi, double& out);

// One line of progress on stderr, drawn over itself, when stderr is a
// terminal and the run has lasted over a second of wall time.
class Progress {
 public:
  Progress();
  // "what: done of total" at most a few times a second.
  void show(double done, double total, const char* unit);
  void clear();

 private:
  bool terminal_;
  double started_, shown_ = 0;
  bool drawn_ = false;
};

// In each boot of a multi-boot run (after power-on): progress of virtual
// time towards `until` on the terminal.
void progress_boot(vm::cycles_t until);

}  // namespace sim
