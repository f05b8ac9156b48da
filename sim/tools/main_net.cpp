// velmora-net: several stations on one virtual channel. Each station of the
// topology is its build's program (velmora-net-station-BUILD) in a process
// of its own, started here and run in lock-step quanta of virtual time: each
// quantum every station gets what its receiver hears and answers with what
// it transmitted, which the channel mixes into what the others hear next.
// At the end it classes every frame sent at every station in range of its
// sender and prints one row per station.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "devices/kiss_host.h"
#include "formats/tnc2.h"
#include "kiss/kiss_framing.h"
#include "net/channel.h"
#include "net/ledger.h"
#include "net/net_link.h"
#include "net/topology.h"
#include "tools/cli.h"
#include "vm/runner.h"

namespace {

using namespace sim::net;
using vm::cycles_t;

const char* const USAGE =
    "usage: velmora-net --topology FILE --minutes M --seed S [--full-duplex] [--json FILE] [--monitor]\n"
    "                   [--help] [--version]\n"
    "Runs several stations, each the firmware of its own build, on one virtual radio\n"
    "channel and prints what each sent and heard.\n"
    "  --topology:    the stations and who hears whom (the README tells the format)\n"
    "  --minutes:     virtual minutes to run\n"
    "  --seed:        draws the power-on times, the traffic's times and the noise; the same\n"
    "                 seed gives the same run\n"
    "  --full-duplex: the hosts tell every station to transmit without waiting for the channel\n"
    "  --json:        the figures as JSON, with every frame and where it was heard\n"
    "  --monitor:     every frame on air, with what became of it at each station in range\n"
    "Ctrl-C (SIGINT) or SIGTERM ends a run cleanly: what ran so far is told.\n";

// Host frames start once the station's start-up is over, and stop early
// enough for the last to be sent and heard before the end.
constexpr cycles_t TRAFFIC_FROM = vm::ms(5000);
// A distance back from the end, not a moment: plan_for drops a frame whose time plus this passes
// the end, so in a 60 s run no traffic frame is due after 50 s.
constexpr cycles_t TRAFFIC_UNTIL = vm::ms(10000);
// Puts the counters' query 5 s after the latest moment traffic may be due, with 5 s left for the
// answer to come back.
constexpr cycles_t STATS_BEFORE_END = vm::ms(5000);
constexpr double BOOT_WITHIN_S = 60;  // drawn power-on times

struct Options {
  std::string topology, json;
  // Negative stands for "not given"; parse asks for at least 0.01, so a given value cannot be
  // taken for it.
  double minutes = -1;
  uint64_t seed = 0;
  // 0 is a valid seed, so its presence needs a flag of its own.
  bool seed_given = false;
  bool full_duplex = false;
  bool monitor = false;
};

// A repeated option overwrites its earlier value. Only what has no usable default is demanded at
// the end: the topology, the minutes and the seed.
Options parse(int argc, char** argv) {
  Options o;
  sim::Args args("velmora-net", USAGE, argc, argv);
  while (args.next()) {
    if (args.is("--topology")) {
      o.topology = args.value();
    } else if (args.is("--json")) {
      o.json = args.value();
    } else if (args.is("--minutes")) {
      o.minutes = args.number(0.01, 100000);
    } else if (args.is("--seed")) {
      // The upper bound is that of the signed type the number is read as, so the cast to unsigned
      // changes no accepted value.
      o.seed = static_cast<uint64_t>(args.whole(0, LLONG_MAX));
      o.seed_given = true;
    } else if (args.is("--full-duplex")) {
      o.full_duplex = true;
    } else if (args.is("--monitor")) {
      o.monitor = true;
    } else {
      args.fail("unknown option " + args.arg());
    }
  }
  if (o.topology.empty() || o.minutes < 0 || !o.seed_given) {
    args.fail("--topology, --minutes and --seed are needed");
  }
  return o;
}

// The station programs are looked for beside this executable, wherever it was called from; if the
// link cannot be read, the working directory stands in.
std::string own_folder() {
  char path[4096];
  // readlink adds no terminating zero, so the text's length must come from its return value.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return ".";
  }
  const std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// The builds beside this program, for a message.
std::string builds_in(const std::string& dir) {
  const std::string prefix = "velmora-net-station";
  std::vector<std::string> names;
  // A folder that cannot be opened leaves the list empty, which reads as "none" in the message.
  if (DIR* d = ::opendir(dir.c_str()); d != nullptr) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      // "velmora-net-station-abc" is listed as "abc", the + 1 skipping the hyphen; the bare name
      // is listed as "station".
      if (name.rfind(prefix, 0) == 0 && ::access((dir + "/" + name).c_str(), X_OK) == 0) {
        names.push_back(name == prefix ? "station" : name.substr(prefix.size() + 1));
      }
    }
    ::closedir(d);
  }
  // readdir gives names in no set order; sorting keeps the message the same from run to run.
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& b : names) {
    list += (list.empty() ? "" : ", ") + b;
  }
  return list.empty() ? "none" : list;
}

// Rounds to the nearest quantum: a time worth 2.6 quanta becomes 3, one worth 0.4 becomes 0. A
// station refuses a start whose power-on or end is not a whole number of quanta, so both must pass
// through here.
cycles_t whole_quanta(double seconds) {
  return static_cast<cycles_t>(std::llround(seconds * vm::CORE_HZ / static_cast<double>(QUANTUM))) * QUANTUM;
}

// What each station does in the run, drawn from the seed: its power-on and
// the times its host sends the traffic, the file's frames in turn.
Start plan_for(const StationSpec& spec, size_t index, uint64_t seed, cycles_t until, bool full_duplex) {
  // Each station has a generator of its own, so what one draws does not shift another's plan. With
  // seed 2 and index 1 it starts from 2000006 + 1 + 24301 = 2024308. The index counts, so
  // reordering the stations in the file changes their draws.
  std::mt19937_64 g(seed * 1000003u + index + 0x5EED);
  // The top 53 bits of a draw, scaled to [0, 1): 0 can come up, 1 cannot. The logarithm below
  // depends on that.
  const auto uniform = [&g] { return static_cast<double>(g() >> 11) * 0x1.0p-53; };
  Start s;
  s.until = until;
  s.full_duplex = full_duplex;
  // A negative boot_s asks for a drawn time, cut to hundredths: a draw of 0.5 gives 30.00 s. A
  // fixed time uses up no draw, so setting one also changes the traffic times that follow from the
  // same generator.
  const double boot = spec.boot_s >= 0 ? spec.boot_s : std::floor(uniform() * BOOT_WITHIN_S * 100) / 100;
  s.boot_at = whole_quanta(boot);
  // A boot too near the end leaves stats_at at its default. In a 60 s run a power-on at 50 s is
  // already too late, as 50 + 5 + 5 is not below 60.
  if (s.boot_at + TRAFFIC_FROM + STATS_BEFORE_END < until) {
    s.stats_at = until - STATS_BEFORE_END;
  }
  cycles_t t = s.boot_at + TRAFFIC_FROM;
  // The condition only keeps a station without frames out, where the modulo below would divide by
  // zero; the loop ends through the break once t comes too near the end, so every_s must be above
  // zero for t to advance.
  for (size_t k = 0; !spec.frames.empty(); ++k) {
    // Exponential gaps with a mean of every_s: a draw of 0.5 with every_s = 30 waits about 20.8 s.
    // Taking 1 - uniform() keeps the argument in (0, 1], so the logarithm stays finite.
    t += static_cast<cycles_t>(-spec.every_s * std::log(1 - uniform()) * vm::CORE_HZ);
    if (t + TRAFFIC_UNTIL > until) {
      break;
    }
    // Wrapped here, so the station's host has the bytes ready to send. With three frames, k = 4
    // takes frames[1].
    s.traffic.push_back(HostSend{t, sim::kiss_wrap(spec.frames[k % spec.frames.size()])});
  }
  // Resets keep their exact cycle instead of being rounded to a quantum, and their order, which
  // main's range check relies on.
  for (const double r : spec.resets_s) {
    s.resets.push_back(static_cast<cycles_t>(std::llround(r * vm::CORE_HZ)));
  }
  return s;
}

// A pid or descriptor of -1 means not started or already closed, and stop_all skips it. The link
// works on the same two descriptors: `to` is written here, `from` is read.
struct Child {
  std::string name, program;
  pid_t pid = -1;
  int to = -1, from = -1;
  std::unique_ptr<Link> link;
};

// On success the child holds both of this side's pipe ends and a link over them. On failure the
// caller must still call stop_all for the stations started before.
bool spawn(Child& c) {
  int to[2], from[2];
  // Close-on-exec keeps later stations from inheriting the pipe ends of earlier ones. With a stray
  // copy of a write end open elsewhere, closing it here would not give the station its end of
  // stream.
  if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) {
    std::perror("velmora-net: pipe");
    return false;
  }
  // Leaves no pending output in the buffers that fork copies into the child.
  std::fflush(nullptr);
  c.pid = ::fork();
  if (c.pid < 0) {
    std::perror("velmora-net: fork");
    return false;
  }
  if (c.pid == 0) {
    // Out of the way of 3 and 4 first, in case a pipe end is one of them.
    const int in = ::fcntl(to[0], F_DUPFD_CLOEXEC, 10);
    const int out = ::fcntl(from[1], F_DUPFD_CLOEXEC, 10);
    // dup2 clears close-on-exec on the new descriptor, so just these two survive execv while the
    // pipe ends and the copies from 10 up are closed by it.
    if (in < 0 || out < 0 || ::dup2(in, STATION_IN_FD) < 0 || ::dup2(out, STATION_OUT_FD) < 0) {
      // _Exit skips the exit handlers and buffers copied from the parent. The 127 reaches stop_all
      // as "exit status 127".
      std::_Exit(127);
    }
    // The program name alone: a station refuses to run with any further argument.
    char* const argv[] = {const_cast<char*>(c.program.c_str()), nullptr};
    ::execv(c.program.c_str(), argv);
    // Reached only when execv failed, as it does not return otherwise.
    std::fprintf(stderr, "velmora-net: cannot run %s: %s\n", c.program.c_str(), std::strerror(errno));
    std::_Exit(127);
  }
  ::close(to[0]);
  ::close(from[1]);
  // The station's ends have just been closed on this side. Had its write end stayed open here, a
  // station that died would leave the read waiting instead of ending it.
  c.to = to[1];
  c.from = from[0];
  c.link = std::make_unique<Link>(c.from, c.to);
  return true;
}

// Closes every link (the stations then end at once) and waits for them;
// the status of each, as a message when it did not end well.
std::vector<std::string> stop_all(std::vector<Child>& children) {
  // Same indices as children; an entry stays empty for a station that ended with status 0 or was
  // not started.
  std::vector<std::string> how(children.size());
  for (Child& c : children) {
    // All links are closed before the first wait, so the stations wind down together rather than
    // one after another.
    if (c.to >= 0) {
      ::close(c.to);
      ::close(c.from);
      c.to = c.from = -1;
    }
  }
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    // The pid check matters: waitpid takes -1 to mean any child and would collect another
    // station's status.
    if (children[i].pid > 0 && ::waitpid(children[i].pid, &status, 0) == children[i].pid) {
      // Without WUNTRACED, waitpid reports only children that have ended, so one not killed by a
      // signal has exited and WEXITSTATUS applies.
      if (WIFSIGNALED(status)) {
        how[i] = "killed by signal " + std::to_string(WTERMSIG(status));
      } else if (WEXITSTATUS(status) != 0) {
        how[i] = "exit status " + std::to_string(WEXITSTATUS(status));
      }
    }
  }
  return how;
}

// Stops every station before printing, since the exit status that explains the failure is known
// only after the wait; a message the station wrote itself then comes out first too.
[[noreturn]] void station_failed(std::vector<Child>& children, size_t i, cycles_t at, const std::string& what) {
  const std::vector<std::string> how = stop_all(children);
  std::fprintf(stderr, "velmora-net: station %s (%s) %s at %.3f s of virtual time%s%s\n", children[i].name.c_str(),
               children[i].program.c_str(), what.c_str(), vm::to_seconds(at), how[i].empty() ? "" : ": ",
               how[i].c_str());
  std::exit(1);
}

// What the stations said over the run, and where it ended.
struct Heard {
  cycles_t until = 0;  // the end of the last quantum that ran
  int stopped_by = 0;  // the signal that stopped it early, if one did
  // The report points into this list by index, so its order must not change once classify has run.
  std::vector<Transmission> air;
  std::vector<Delivery> delivered;
  std::vector<HostFrame> stats;  // each station's last answer to the counters' query
  std::vector<std::vector<Boot>> boots;
};

// The run in lock-step: each quantum every station gets what its receiver
// hears and answers with what it sent, which the others hear in the next.
Heard run_quanta(std::vector<Child>& children, const Topology& topo, uint64_t seed, cycles_t until) {
  const size_t n = children.size();
  Heard heard;
  heard.until = until;
  // A station that goes after a stop signal has ended as asked (a Ctrl-C
  // reaches the stations too); before one, it has failed.
  const auto stop_or_fail = [&](size_t i, cycles_t at) {
    // `at` is the start of the quantum under way: that quantum did not complete, so the run is
    // counted as ending where it began.
    if (vm::stop_signal() == 0) {
      station_failed(children, i, at, "stopped");
    }
    heard.until = at;
    heard.stopped_by = vm::stop_signal();
  };
  sim::Progress progress;
  heard.stats.resize(n);
  heard.boots.resize(n);
  Channel channel(topo, seed);
  // What is put out in quantum q is mixed into the inputs for q + 1. The inputs start empty, which
  // a station takes as silence.
  std::vector<std::vector<int16_t>> outputs(n);
  std::vector<std::vector<uint16_t>> inputs(n);
  const uint64_t quanta = until / QUANTUM;
  Audio audio;
  Message m;
  for (uint64_t q = 0; q < quanta && heard.stopped_by == 0; ++q) {
    const cycles_t at = q * QUANTUM;
    // With the signal already set the lambda cannot blame a station, so index 0 is a mere
    // placeholder.
    if (vm::stop_signal() != 0) {
      stop_or_fail(0, at);
      break;
    }
    progress.show(vm::to_seconds(at), vm::to_seconds(until), "virtual seconds");
    // All stations get their input before any answer is awaited, so their processes can work on
    // the quantum at the same time.
    for (size_t i = 0; i < n && heard.stopped_by == 0; ++i) {
      audio.quantum = q;
      audio.codes = inputs[i];
      children[i].link->send(encode_input(audio));
      if (!children[i].link->flush()) {
        stop_or_fail(i, at);
      }
    }
    // A station may send any number of transmissions, boots and host frames before the End message
    // that closes its quantum, so each is read until that arrives.
    for (size_t i = 0; i < n && heard.stopped_by == 0; ++i) {
      for (bool end = false; !end;) {
        if (!children[i].link->receive(m)) {
          stop_or_fail(i, at);
          break;
        }
        Air a;
        HostFrame h;
        Boot b;
        // The quantum number must match as well: an End for another quantum falls through to the
        // last branch and fails the run. Empty levels mean the station had no carrier during the
        // quantum.
        if (m.type == MessageType::End && decode_end(m, audio) && audio.quantum == q) {
          outputs[i] = std::move(audio.levels);
          end = true;
        } else if (m.type == MessageType::Air && decode(m, a)) {
          heard.air.push_back(Transmission{i, a.keyed_at, a.released_at, std::move(a.frames)});
        } else if (m.type == MessageType::Boot && decode(m, b)) {
          heard.boots[i].push_back(std::move(b));
        } else if (m.type == MessageType::Host && decode(m, h)) {
          // Data frames on port 0 count as receptions. Of the hardware replies the latest replaces
          // the one before, and other commands are dropped.
          if (h.command == KISS_CMD_DATA_PORT0) {
            heard.delivered.push_back(Delivery{i, h.at, std::move(h.data)});
          } else if (h.command == KISS_CMD_SETHARDWARE) {
            heard.stats[i] = std::move(h);
          }
        } else {
          station_failed(children, i, at, "sent what it should not");
        }
      }
    }
    // Has to wait until every station has answered, because each input is mixed from the whole set
    // of outputs.
    for (size_t i = 0; i < n; ++i) {
      channel.hear(i, outputs, inputs[i]);
    }
  }
  progress.clear();
  return heard;
}

std::string call_text(const StationInfo& s) { return s.ssid == 0 ? s.call : s.call + "-" + std::to_string(s.ssid); }

std::string tnc2_of(const Bytes& f) { return sim::tnc2_format_frame(f.data(), f.size()); }

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string seconds_text(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", s);
  return b;
}

void print_table(const std::vector<StationInfo>& info, const Report& r) {
  const std::vector<std::string> head{"station",  "call",   "sent",       "digipeated",   "in range",   "heard whole",
                                      "collided", "own tx", "lost other", "dropped busy", "collisions", "max repeat s"};
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < info.size(); ++i) {
    const StationFigures& s = r.stations[i];
    // A negative delay means there is none to show, hence the dash.
    char delay[32] = "-";
    if (s.repeat_delay_max_s >= 0) {
      std::snprintf(delay, sizeof delay, "%.2f", s.repeat_delay_max_s);
    }
    // The cells must follow the order and number of the headings, as print_row pads each by the
    // width of its column.
    rows.push_back({info[i].name, call_text(info[i]), std::to_string(s.sent), std::to_string(s.digipeated),
                    std::to_string(s.heard.in_range), std::to_string(s.heard.whole), std::to_string(s.heard.collided),
                    std::to_string(s.heard.own_transmission), std::to_string(s.heard.other),
                    std::to_string(s.dropped_busy), std::to_string(s.collisions), delay});
  }
  // Widths need every cell, so all rows are turned into text before the first is printed.
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    width[c] = head[c].size();
    for (const auto& row : rows) {
      width[c] = std::max(width[c], row[c].size());
    }
  }
  const auto print_row = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string pad(width[c] - row[c].size(), ' ');
      // Names and calls are padded on the right, figures on the left so their digits line up.
      line += (c == 0 ? "" : "  ") + (c < 2 ? row[c] + pad : pad + row[c]);
    }
    std::printf("%s\n", line.substr(0, line.find_last_not_of(' ') + 1).c_str());
  };
  print_row(head);
  for (const auto& row : rows) {
    print_row(row);
  }
}

// Stamped when the transmitter lets go, as velmora-sim's monitor does, and in that order.
void print_monitor(const std::vector<StationInfo>& info, const std::vector<Transmission>& air, const Report& r) {
  // Pointers are sorted in place of the frames, so the report keeps its order and nothing is
  // copied.
  std::vector<const FrameFate*> frames;
  for (const FrameFate& f : r.frames) {
    frames.push_back(&f);
  }
  // The stable sort keeps frames of one transmission, which share a release time, in the report's
  // order.
  std::stable_sort(frames.begin(), frames.end(), [&air](const FrameFate* a, const FrameFate* b) {
    return air[a->transmission].released_at < air[b->transmission].released_at;
  });
  for (const FrameFate* fp : frames) {
    const FrameFate& f = *fp;
    const Transmission& t = air[f.transmission];
    std::string fates;
    for (const auto& [rx, o] : f.at) {
      fates += (fates.empty() ? "" : ", ") + info[rx].name + " " + outcome_name(o);
    }
    std::printf("%10.3f s  %s  air: %s%s%s%s\n", vm::to_seconds(t.released_at), info[t.station].name.c_str(),
                tnc2_of(t.frames[f.frame].bytes).c_str(), fates.empty() ? "" : "  [", fates.c_str(),
                fates.empty() ? "" : "]");
  }
}

// Members without braces, so that they fit into both the station objects and the link objects.
std::string reception_json(const Reception& h) {
  return "\"in_range\": " + std::to_string(h.in_range) + ", \"delivered\": " + std::to_string(h.whole) +
         ", \"lost_to_collisions\": " + std::to_string(h.collided) +
         ", \"lost_while_transmitting\": " + std::to_string(h.own_transmission) +
         ", \"lost_otherwise\": " + std::to_string(h.other);
}

// The whole text is built in memory first, so the file is opened only once the content is
// complete.
bool write_json(const std::string& path, const Options& o, const std::vector<StationInfo>& info, const Heard& heard,
                const Report& r) {
  const std::vector<Transmission>& air = heard.air;
  std::ostringstream j;
  j << "{\n  \"topology\": " << json_string(o.topology) << ",\n  \"minutes\": " << vm::to_seconds(heard.until) / 60
    << ",\n  \"stopped_by\": "
    << (heard.stopped_by == 0        ? "null"
        : heard.stopped_by == SIGINT ? "\"SIGINT\""
                                     : "\"SIGTERM\"")
    << ",\n  \"seed\": " << o.seed << ",\n  \"full_duplex\": " << (o.full_duplex ? "true" : "false")
    << ",\n  \"collisions\": " << r.collisions << ",\n  \"channel_busy\": " << seconds_text(r.channel_busy)
    << ",\n  \"stations\": {";
  for (size_t i = 0; i < info.size(); ++i) {
    const StationFigures& s = r.stations[i];
    // Separators are written before an entry, not after it, which leaves no trailing comma.
    j << (i == 0 ? "\n" : ",\n") << "    " << json_string(info[i].name)
      << ": {\"call\": " << json_string(call_text(info[i]))
      << ", \"boot_at\": " << seconds_text(vm::to_seconds(info[i].boot_at)) << ", \"sent\": " << s.sent
      << ", \"digipeated\": " << s.digipeated << ", " << reception_json(s.heard) << ", \"collisions\": " << s.collisions
      << ", \"dropped_busy\": " << s.dropped_busy << ", \"unexplained\": " << s.unexplained
      << ", \"air_seconds\": " << seconds_text(s.air_s)
      << ", \"repeat_delay_max_s\": " << (s.repeat_delay_max_s >= 0 ? seconds_text(s.repeat_delay_max_s) : "null")
      << ", \"boots\": [";
    for (size_t k = 0; k < heard.boots[i].size(); ++k) {
      const Boot& b = heard.boots[i][k];
      j << (k == 0 ? "" : ", ") << "{\"at\": " << seconds_text(vm::to_seconds(b.at))
        << ", \"cause\": " << json_string(b.cause) << "}";
    }
    // A station that gave no answer has empty data here: its "stats" is an empty string and its
    // "stats_at" null.
    const HostFrame& stats = heard.stats[i];
    j << "], \"stats\": " << json_string(std::string(stats.data.begin(), stats.data.end()))
      << ", \"stats_at\": " << (stats.data.empty() ? "null" : seconds_text(vm::to_seconds(stats.at))) << "}";
  }
  j << "\n  },\n  \"links\": [";
  bool first = true;
  for (size_t rx = 0; rx < info.size(); ++rx) {
    for (size_t tx = 0; tx < info.size(); ++tx) {
      // Indexed by receiver first. Pairs with no frame in range are left out, so the comma depends
      // on `first` and not on the indices.
      if (r.links[rx][tx].in_range == 0) {
        continue;
      }
      j << (first ? "\n" : ",\n") << "    {\"receiver\": " << json_string(info[rx].name)
        << ", \"sender\": " << json_string(info[tx].name) << ", " << reception_json(r.links[rx][tx]) << "}";
      first = false;
    }
  }
  j << "\n  ],\n  \"frames\": [";
  for (size_t k = 0; k < r.frames.size(); ++k) {
    const FrameFate& f = r.frames[k];
    const Transmission& t = air[f.transmission];
    j << (k == 0 ? "\n" : ",\n") << "    {\"from\": " << json_string(info[t.station].name)
      << ", \"keyed_at\": " << seconds_text(vm::to_seconds(t.keyed_at))
      << ", \"released_at\": " << seconds_text(vm::to_seconds(t.released_at))
      << ", \"end\": " << seconds_text(vm::to_seconds(t.frames[f.frame].end))
      << ", \"tnc2\": " << json_string(tnc2_of(t.frames[f.frame].bytes)) << ", \"at\": {";
    for (size_t a = 0; a < f.at.size(); ++a) {
      j << (a == 0 ? "" : ", ") << json_string(info[f.at[a].first].name) << ": "
        << json_string(outcome_name(f.at[a].second));
    }
    j << "}}";
  }
  j << "\n  ]\n}\n";
  std::ofstream out(path);
  out << j.str();
  // Closed before the check, because a write error may show only when the buffer is flushed; the
  // same test catches a file that could not be opened.
  out.close();
  if (!out) {
    std::fprintf(stderr, "velmora-net: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Everything that can be refused is checked before the first process starts, so exit status 2
// leaves no station behind. Then all are spawned, given their plans, heard for their hello, run,
// and stopped before the figures are worked out.
int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  Topology topo;
  std::string error;
  if (!topology_load(o.topology, topo, error)) {
    std::fprintf(stderr, "velmora-net: %s\n", error.c_str());
    return 2;
  }
  const size_t n = topo.stations.size();
  // Rounding could give zero quanta for a very short run; at least one is run.
  const cycles_t until = std::max(QUANTUM, whole_quanta(o.minutes * 60));
  const std::string dir = own_folder();
  std::vector<Child> children(n);
  for (size_t i = 0; i < n; ++i) {
    const StationSpec& s = topo.stations[i];
    children[i].name = s.name;
    children[i].program = station_program(dir, s.build);
    if (::access(children[i].program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "velmora-net: %s:%d: station %s: no build '%s' (%s is missing); the builds are: %s\n",
                   o.topology.c_str(), s.line, s.name.c_str(), s.build.c_str(), children[i].program.c_str(),
                   builds_in(dir).c_str());
      return 2;
    }
    // Only a fixed power-on is refused here. A drawn one may fall past the end of a short run, and
    // that station then stays off throughout.
    if (s.boot_s >= 0 && whole_quanta(s.boot_s) >= until) {
      std::fprintf(stderr, "velmora-net: %s:%d: station %s powers on at %.2f s, after the end of the run\n",
                   o.topology.c_str(), s.line, s.name.c_str(), s.boot_s);
      return 2;
    }
  }
  std::vector<Start> plans;
  for (size_t i = 0; i < n; ++i) {
    const StationSpec& s = topo.stations[i];
    plans.push_back(plan_for(s, i, o.seed, until, o.full_duplex));
    const Start& p = plans.back();
    // Checking the first and last is enough as long as the resets are in ascending order. Both
    // bounds are excluded: a reset at the very power-on or at the end is refused.
    if (!p.resets.empty() && (p.resets.front() <= p.boot_at || p.resets.back() >= until)) {
      std::fprintf(stderr,
                   "velmora-net: %s:%d: station %s is reset at %.2f s, outside its run from its power-on at %.2f s "
                   "to the end at %.2f s (boot= sets the power-on)\n",
                   o.topology.c_str(), s.line, s.name.c_str(),
                   vm::to_seconds(p.resets.front() <= p.boot_at ? p.resets.front() : p.resets.back()),
                   vm::to_seconds(p.boot_at), vm::to_seconds(until));
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);  // a station that has gone shows as a failed write
  vm::catch_stop_signals();

  const auto wall_start = std::chrono::steady_clock::now();
  std::vector<StationInfo> info(n);
  for (size_t i = 0; i < n; ++i) {
    if (!spawn(children[i])) {
      stop_all(children);
      return 1;
    }
  }
  // Every plan goes out before the first hello is awaited, so the stations start up side by side.
  for (size_t i = 0; i < n; ++i) {
    const Start& plan = plans[i];
    info[i].name = children[i].name;
    info[i].boot_at = plan.boot_at;
    children[i].link->send(encode(plan));
    if (!children[i].link->flush()) {
      station_failed(children, i, 0, "did not start");
    }
  }
  for (size_t i = 0; i < n; ++i) {
    Message m;
    Hello h;
    if (!children[i].link->receive(m) || !decode(m, h)) {
      station_failed(children, i, 0, "did not start");
    }
    // Call and SSID come from the running build, not from the topology file.
    info[i].call = h.call;
    info[i].ssid = h.ssid;
  }

  const Heard heard = run_quanta(children, topo, o.seed, until);
  const std::vector<std::string> how = stop_all(children);
  // After a stop signal the statuses are not judged, since stations ended that way exit with a
  // non-zero status themselves.
  for (size_t i = 0; i < n && heard.stopped_by == 0; ++i) {
    if (!how[i].empty()) {
      std::fprintf(stderr, "velmora-net: station %s (%s) ended badly: %s\n", children[i].name.c_str(),
                   children[i].program.c_str(), how[i].c_str());
      return 1;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  // The predicate takes the receiver first, like links in the report. The end passed is the one
  // reached, which a stop signal may have brought forward.
  Report report = classify(
      info, [&topo](size_t rx, size_t tx) { return topo.hears(rx, tx) != nullptr; }, heard.air, heard.delivered,
      heard.until);
  // This figure comes from the station's own counters, in the answer to the query near the end,
  // and not from the frames on air.
  for (size_t i = 0; i < n; ++i) {
    const Bytes& stats = heard.stats[i].data;
    report.stations[i].dropped_busy = dropped_busy_of(std::string(stats.begin(), stats.end()));
  }
  if (o.monitor) {
    print_monitor(info, heard.air, report);
  }
  const double minutes = vm::to_seconds(heard.until) / 60;
  std::string stopped;
  if (heard.stopped_by != 0) {
    stopped = std::string(", stopped by ") + (heard.stopped_by == SIGINT ? "SIGINT" : "SIGTERM") + " at " +
              seconds_text(vm::to_seconds(heard.until)) + " s";
  }
  std::printf("velmora-net: %s, %zu station%s, %g virtual minute%s, seed %llu%s%s\n", o.topology.c_str(), n,
              n == 1 ? "" : "s", minutes, minutes == 1 ? "" : "s", static_cast<unsigned long long>(o.seed),
              o.full_duplex ? ", full duplex" : "", stopped.c_str());
  print_table(info, report);
  std::printf("collisions %ld, channel busy %.1f %% of the time\n", report.collisions, report.channel_busy * 100);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<Boot>& boots = heard.boots[i];
    // The first boot is the power-on itself, so the list starts from the second: three boots show
    // two causes.
    if (boots.size() > 1) {
      std::string list;
      for (size_t k = 1; k < boots.size(); ++k) {
        list += (k == 1 ? "" : ", ") + boots[k].cause + " at " + seconds_text(vm::to_seconds(boots[k].at)) + " s";
      }
      std::printf("station %s booted %zu times: %s\n", info[i].name.c_str(), boots.size(), list.c_str());
    }
  }
  // Puts the table out before the timing line when both streams go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "velmora-net: %g virtual minutes of %zu stations in %.1f s (%.1f virtual minutes per second)\n",
               minutes, n, wall, wall > 0 ? minutes / wall : 0.0);
  // Written after the table, so a file that cannot be written costs no printed figures; the status
  // is then 1 even if a signal had stopped the run.
  if (!o.json.empty() && !write_json(o.json, o, info, heard, report)) {
    return 1;
  }
  // The shell's convention for signals: 130 after SIGINT (2), 143 after SIGTERM (15).
  return heard.stopped_by == 0 ? 0 : 128 + heard.stopped_by;
}
