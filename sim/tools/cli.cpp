/*
 * Gives command-line tools their argument handling and progress display. Args answers help and
 * version requests in its constructor, then next() steps through the arguments and value(),
 * number() or whole() consume the one after the current option. Bad input ends in fail(), which
 * does not return, so callers need no error path.
 */
#include "tools/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "station_config.h"
#include "velmora_version.h"

namespace sim {

namespace {

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string callsign() {
  std::string call = _CALL;
  if (_SSID != 0) {
    call += "-" + std::to_string(_SSID);
  }
  return call;
}

}  // namespace

std::string version_text(const char* tool) {
  return std::string(tool) + " (velmora) " VELMORA_VERSION "\nstation " + callsign() +
         ", configuration " VELMORA_STATION_CONFIG_FILE "\n";
}

// Succeeds only if the whole text is consumed: "5x" stops at x and fails, and empty text leaves
// end at its start. `out` is written even on failure.
bool parse_number(const char* text, double lo, double hi, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && std::isfinite(out) && out >= lo && out <= hi;
}

Args::Args(const char* tool, std::string usage, int argc, char** argv)
    : tool_(tool), usage_(std::move(usage)), argc_(argc), argv_(argv) {
  // The full scan comes before any option is acted on, so --help wins even after a bad argument.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage_.c_str(), stdout);
      std::exit(0);
    }
    if (a == "--version") {
      std::fputs(version_text(tool).c_str(), stdout);
      std::exit(0);
    }
  }
}

bool Args::next() {
  // at_ starts at 0, the program name, so the first call yields argv[1].
  if (++at_ >= argc_) {
    return false;
  }
  arg_ = argv_[at_];
  return true;
}

const char* Args::value() {
  if (at_ + 1 >= argc_) {
    fail(arg_ + " needs a value");
  }
  // The next argument is taken whatever it looks like, so a negative number such as -3 works as a
  // value.
  return argv_[++at_];
}

double Args::number(double lo, double hi) {
  const std::string option = arg_;
  const char* text = value();
  double v = 0;
  if (!parse_number(text, lo, hi, v)) {
    char range[96];
    std::snprintf(range, sizeof range, "a number from %g to %g", lo, hi);
    fail("bad value for " + option + ": " + text + " (" + range + ")");
  }
  return v;
}

long long Args::whole(long long lo, long long hi) {
  const std::string option = arg_;
  const char* text = value();
  char* end = nullptr;
  errno = 0;
  // Base 0 takes the radix from the prefix: 0x10 is 16 and 010 is 8.
  const long long v = std::strtoll(text, &end, 0);
  if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi) {
    fail("bad value for " + option + ": " + text + " (a whole number from " + std::to_string(lo) + " to " +
         std::to_string(hi) + ")");
  }
  return v;
}

void Args::fail(const std::string& why) const {
  std::fprintf(stderr, "%s: %s\n(%s --help lists the options)\n", tool_, why.c_str(), tool_);
  std::exit(2);
}

Progress::Progress() : terminal_(isatty(STDERR_FILENO) == 1), started_(wall_seconds()) {}

void Progress::show(double done, double total, const char* unit) {
  if (!terminal_) {
    return;
  }
  const double t = wall_seconds();
  // Nothing is drawn in the first second, nor within 0.25 s of the last drawing.
  if (t - started_ < 1.0 || t - shown_ < 0.25) {
    return;
  }
  shown_ = t;
  drawn_ = true;
  // The cursor goes back to the line's start: the next line of output is
  // written over the progress.
  std::fprintf(stderr, "\033[K[%.0f of %.0f %s, %.0f %%]\r", done, total, unit, total > 0 ? 100 * done / total : 0);
}

void Progress::clear() {
  // Erases only what show() drew, so output that never had a progress line gets no escape codes.
  if (drawn_) {
    std::fputs("\033[K", stderr);
    drawn_ = false;
  }
}

void progress_boot(vm::cycles_t until) {
  class Meter : public vm::Clocked {
   public:
    explicit Meter(vm::cycles_t until) : until_(until) { schedule(vm::now()); }
    void on_due(vm::cycles_t at) override {
      if (at >= until_) {
        progress_.clear();
        return;
      }
      progress_.show(vm::to_seconds(at), vm::to_seconds(until_), "virtual seconds");
      // The last step is cut short to land on until_, where the line is cleared: from 0 to 250 ms
      // it is due at 0, 100, 200 and 250.
      schedule(std::min(until_, at + vm::ms(100)));
    }

   private:
    vm::cycles_t until_;
    Progress progress_;
  };
  if (isatty(STDERR_FILENO) == 1) {
    static Meter meter(until);  // lasts as long as the boot's process
  }
}

}  // namespace sim
