// velmora-soak: the whole station with its digipeater on, for hours of
// virtual time, under a scenario drawn from a seed: radio traffic at about
// 30 % channel load (some frames via WIDE1-1, some back to back, some
// damaged), a host that sends frames, bursts, garbage and cut frames and
// goes away now and then, sensor failures and recoveries, a Modbus slave
// that falls silent or errs, changing wind and weather, power cycles, hard
// faults and stalls for the watchdog. Every boot runs in a process of its
// own (vm::run_boots); each logs what it saw to a file that this process
// reads at the end and checks against the scenario, printing one table.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <string>

#include "tools/cli.h"
#include "tools/soak/checks.h"
#include "tools/soak/scenario.h"
#include "tools/soak/world.h"
#include "vm/runner.h"

using namespace soak;

const char* const USAGE =
    "usage: velmora-soak [--hours N] [--seed S] [--log FILE | --check-log FILE]\n"
    "Runs the station with its digipeater on for N virtual hours (default 1) under a\n"
    "scenario drawn from the seed S (default 1), then checks what it did; prints one\n"
    "table and exits 1 if a check fails.\n"
    "  --log:       keep what the boots saw in FILE\n"
    "  --check-log: run nothing; check FILE, kept by a run with the same --hours and --seed\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the run; nothing is checked then.\n";

int main(int argc, char** argv) {
  double hours = 1.0;
  uint64_t seed = 1;
  std::string keep_log, check_log;
  sim::Args args("velmora-soak", USAGE, argc, argv);
  while (args.next()) {
    if (args.is("--hours")) {
      hours = args.number(1e-3, 1e4);
    } else if (args.is("--seed")) {
      seed = static_cast<uint64_t>(args.whole(0, INT64_MAX));
    } else if (args.is("--log")) {
      keep_log = args.value();
    } else if (args.is("--check-log")) {
      check_log = args.value();
    } else {
      args.fail("unknown argument " + args.arg());
    }
  }
  if (!keep_log.empty() && !check_log.empty()) {
    args.fail("--log and --check-log do not go together");
  }
  const auto wall_start = std::chrono::steady_clock::now();
  static const Plan plan = make_plan(hours, seed);
  g_plan = &plan;
  std::printf("soak: %.2f virtual hours, seed %llu: %zu radio frames, %zu host frames, %zu sensor failures, "
              "%zu Modbus failures, %zu resets\n",
              hours, static_cast<unsigned long long>(seed), plan.radio.size(), plan.host.size(), plan.faults.size(),
              plan.modbus.size(), plan.resets.size());
  for (const ResetEvent& e : plan.resets) {
    std::printf("  %9.1f s  %s\n", vm::to_seconds(e.at), reset_kind_name(e.kind));
  }

  std::string log_path = check_log;
  if (check_log.empty()) {
    char temp_log[] = "/tmp/velmora-soak-XXXXXX";
    g_log = keep_log.empty() ? mkstemp(temp_log) : ::open(keep_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    log_path = keep_log.empty() ? temp_log : keep_log;
    char csv_path[] = "/tmp/velmora-soak-weather-XXXXXX";
    const int csv = mkstemp(csv_path);
    if (g_log < 0 || csv < 0 || ::write(csv, plan.weather_csv.data(), plan.weather_csv.size()) < 0) {
      std::perror("velmora-soak: log or weather file");
      return 1;
    }
    ::close(csv);
    g_weather_path = csv_path;

    vm::Persistent state{};
    state.last_reset = vm::ResetCause::PowerOn;
    vm::BootHooks hooks;
    hooks.on_boot = boot;
    hooks.on_end = boot_end;
    const unsigned boots = vm::run_boots(plan.until, hooks, state);
    ::close(g_log);
    std::remove(csv_path);
    if (vm::boot_failure() != 0 || vm::stop_signal() != 0) {
      if (keep_log.empty()) {
        std::remove(log_path.c_str());
      }
      if (vm::boot_failure() != 0) {
        std::printf("\nsoak FAILED: a boot failed (exit status %d)\n", vm::boot_failure());
        return 1;
      }
      std::printf("\nsoak stopped by %s after %.2f virtual hours and %u boots: nothing checked\n",
                  vm::stop_signal() == SIGINT ? "SIGINT" : "SIGTERM", vm::to_seconds(state.now) / 3600, boots);
      return 128 + vm::stop_signal();
    }
  }
  const Seen seen = read_log(log_path);
  if (keep_log.empty() && check_log.empty()) {
    std::remove(log_path.c_str());
  }

  Table table;
  check_resets(plan, seen, table);
  check_host_frames(plan, seen, table);
  check_radio_frames(plan, seen, table);
  check_digipeater(plan, seen, table);
  check_reports(seen, table);
  check_telemetry_bits(seen, table);
  std::printf("\n");
  const bool ok = table.print();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::printf("\n%s after %.2f virtual hours in %.0f s of wall time\n", ok ? "soak passed" : "soak FAILED", hours, wall);
  return ok ? 0 : 1;
}
