// velmora-net on the command line: stations of their own builds on one
// channel, with a hidden pair, noise, power cycles and bad topologies.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cases.h"
#include "support/long_runs.h"
#include "support/run_tool.h"

namespace {

using ::PrintTo;

const std::string TOPOLOGIES = std::string(VELMORA_SOURCE_DIR) + "/sim/net/topologies";

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

struct NetRun {
  ToolRun run;
  std::string json;
};

NetRun velmora_net(const std::string& topology, double minutes, int seed, const std::string& extra = "") {
  const std::string json = ::testing::TempDir() + "net_" + std::to_string(seed) + ".json";
  std::remove(json.c_str());
  NetRun r;
  r.run = run_tool(host_tool("velmora-net") + " --topology " + topology + " --minutes " + std::to_string(minutes) +
                   " --seed " + std::to_string(seed) + " --json " + json + " " + extra);
  r.json = read_file(json);
  return r;
}

// A figure of the JSON: `key` in the line of `station` (one line each), or
// in the line of the link from `sender` to `station`; -1 if there is none.
long figure(const std::string& json, const std::string& station, const std::string& key,
            const std::string& sender = "") {
  const std::string line_start = sender.empty()
                                     ? "    \"" + station + "\": {"
                                     : "    {\"receiver\": \"" + station + "\", \"sender\": \"" + sender + "\"";
  const size_t at = json.find(line_start);
  if (at == std::string::npos) {
    return -1;
  }
  const std::string line = json.substr(at, json.find('\n', at) - at);
  const std::string tag = "\"" + key + "\": ";
  const size_t k = line.find(tag);
  return k == std::string::npos ? -1 : std::stol(line.substr(k + tag.size()));
}

// Each runs the stations for virtual minutes.
class NetLongRun : public ::testing::Test {};
LONG_RUNS(NetLongRun);

TEST_F(NetLongRun, HiddenPairCollidesAtTheMiddleStationThoseThatHearEachOtherDeliver) {
  const NetRun r = velmora_net(TOPOLOGIES + "/hidden.net", 5, 1);
  ASSERT_EQ(r.run.status, 0) << r.run.output;
  ASSERT_FALSE(r.json.empty()) << r.run.output;
  for (const char* s : {"A", "B", "C"}) {
    EXPECT_GT(figure(r.json, s, "sent"), 20) << s;
    EXPECT_EQ(figure(r.json, s, "unexplained"), 0) << s << ": a frame at its host that no station in range sent";
  }
  // A and C do not hear each other, so both send into B's receiver at once.
  EXPECT_GT(figure(r.json, "B", "collisions"), 0) << r.run.output;
  EXPECT_GT(figure(r.json, "B", "lost_to_collisions", "A"), 0) << r.run.output;
  EXPECT_GT(figure(r.json, "B", "lost_to_collisions", "C"), 0) << r.run.output;
  EXPECT_EQ(figure(r.json, "A", "in_range", "C"), -1);
  EXPECT_EQ(figure(r.json, "C", "in_range", "A"), -1);
  // A and C each hear B alone: nothing can collide there.
  for (const char* s : {"A", "C"}) {
    EXPECT_EQ(figure(r.json, s, "collisions"), 0) << s;
    EXPECT_EQ(figure(r.json, s, "lost_to_collisions"), 0) << s;
  }
  // Over a clean link, what neither a collision nor the receiver's own
  // transmission took is heard whole, but for the odd frame that comes while
  // the receiver's modem is held up (a sensor exchange).
  for (const auto& [rx, tx] : {std::pair{"A", "B"}, {"B", "A"}, {"B", "C"}, {"C", "B"}}) {
    const long in_range = figure(r.json, rx, "in_range", tx);
    const long free =
        in_range - figure(r.json, rx, "lost_to_collisions", tx) - figure(r.json, rx, "lost_while_transmitting", tx);
    EXPECT_GT(in_range, 15) << rx << " from " << tx;
    EXPECT_GE(figure(r.json, rx, "delivered", tx), free * 9 / 10) << rx << " from " << tx << "\n" << r.run.output;
  }
  // What each station's firmware counted up to its answer to the STATS:
  // query agrees with what the ledger found: frames it sent, decoded from its
  // audio, and frames that reached its host (one either way for a frame
  // that ends as the answer goes).
  for (const char* s : {"A", "B", "C"}) {
    const size_t line_at = r.json.find("    \"" + std::string(s) + "\": {");
    const std::string line = r.json.substr(line_at, r.json.find('\n', line_at) - line_at);
    const double answered = std::stod(line.substr(line.find("\"stats_at\": ") + 12));
    const auto counter = [&line](const std::string& name) {
      return std::stol(line.substr(line.find(name + "=") + name.size() + 1));
    };
    long sent = 0, whole = 0;
    for (size_t at = r.json.find("{\"from\": "); at != std::string::npos; at = r.json.find("{\"from\": ", at + 1)) {
      const std::string frame = r.json.substr(at, r.json.find('\n', at) - at);
      const auto time = [&frame](const char* key) {
        return std::stod(frame.substr(frame.find(key) + std::strlen(key)));
      };
      sent += frame.find("{\"from\": \"" + std::string(s) + "\"") == 0 && time("\"keyed_at\": ") < answered ? 1 : 0;
      whole += frame.find("\"" + std::string(s) + "\": \"whole\"") != std::string::npos && time("\"end\": ") < answered;
    }
    EXPECT_GT(sent, 20) << s;
    EXPECT_NEAR(counter("sent"), sent, 1) << s << ": " << line;
    EXPECT_NEAR(counter("heard"), whole, 1) << s << ": " << line;
    EXPECT_EQ(counter("dropped-busy"), figure(r.json, s, "dropped_busy")) << s;
  }
  // The table says the same.
  EXPECT_NE(r.run.output.find("station  call"), std::string::npos) << r.run.output;
  EXPECT_NE(r.run.output.find("collisions " + std::to_string(figure(r.json, "B", "collisions"))), std::string::npos)
      << r.run.output;
}

TEST_F(NetLongRun, TheSameSeedGivesTheSameRun) {
  const NetRun a = velmora_net(TOPOLOGIES + "/hidden.net", 2, 4);
  const NetRun b = velmora_net(TOPOLOGIES + "/hidden.net", 2, 4);
  const NetRun c = velmora_net(TOPOLOGIES + "/hidden.net", 2, 5);
  ASSERT_EQ(a.run.status, 0) << a.run.output;
  ASSERT_EQ(c.run.status, 0) << c.run.output;
  EXPECT_EQ(a.json, b.json);
  const auto table = [](const std::string& out) { return out.substr(0, out.find("velmora-net: 2 virtual minutes")); };
  EXPECT_EQ(table(a.run.output), table(b.run.output));
  std::string c_json = c.json;
  c_json.replace(c_json.find("\"seed\": 5"), 9, "\"seed\": 4");
  EXPECT_NE(a.json, c_json);  // other power-on times, traffic times and noise
}

TEST_F(NetLongRun, ANoisyLinkLosesWhatACleanOneDelivers) {
  const std::string traffic = TOPOLOGIES + "/traffic/a.txt";
  const std::string topology = temp_file("noisy.net", "station A build=a traffic=" + traffic +
                                                          " every=10 boot=0\n"
                                                          "station B build=b boot=0\n"
                                                          "station C build=c boot=0\n"
                                                          "hears B A snr=30\n"
                                                          "hears C A level=-6 snr=-12\n");
  const NetRun r = velmora_net(topology, 3, 1);
  ASSERT_EQ(r.run.status, 0) << r.run.output;
  const long b = figure(r.json, "B", "in_range", "A"), c = figure(r.json, "C", "in_range", "A");
  EXPECT_GT(b, 10);
  EXPECT_EQ(c, b);  // both hear every frame of A, neither ever sends over it
  EXPECT_GE(figure(r.json, "B", "delivered", "A"), b * 9 / 10) << r.run.output;
  EXPECT_LE(figure(r.json, "C", "delivered", "A"), c / 5) << r.run.output;
  EXPECT_EQ(figure(r.json, "C", "lost_otherwise", "A"), c - figure(r.json, "C", "delivered", "A"));
}

// A frame of the JSON's list (one line each): sender, keying, end, TNC2
// text and its class at each station in range.
struct AirFrame {
  std::string from, tnc2;
  double keyed = 0, end = 0;
  std::map<std::string, std::string> at;
};

std::string json_text(const std::string& line, const std::string& key, size_t from = 0) {
  const std::string tag = "\"" + key + "\": \"";
  const size_t k = line.find(tag, from);
  return k == std::string::npos ? "" : line.substr(k + tag.size(), line.find('"', k + tag.size()) - k - tag.size());
}

double json_number(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\": ";
  const size_t k = line.find(tag);
  return k == std::string::npos ? -1 : std::stod(line.substr(k + tag.size()));
}

std::vector<AirFrame> air_frames(const std::string& json) {
  std::vector<AirFrame> frames;
  std::istringstream in(json);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("    {\"from\": ", 0) != 0) {
      continue;
    }
    AirFrame f{json_text(line, "from"), json_text(line, "tnc2"), json_number(line, "keyed_at"), json_number(line, "end"),
               {}};
    const size_t at = line.find("\"at\": {");
    for (size_t k = line.find('"', at + 7); k != std::string::npos && k < line.rfind('}');) {
      const size_t name_end = line.find('"', k + 1);
      const std::string station = line.substr(k + 1, name_end - k - 1);
      f.at[station] = json_text(line, station, k);
      k = line.find('"', line.find('"', line.find('"', name_end + 1) + 1) + 1);
    }
    frames.push_back(f);
  }
  return frames;
}

std::string source_of(const std::string& tnc2) { return tnc2.substr(0, tnc2.find('>')); }
std::string path_of(const std::string& tnc2) {
  const size_t comma = tnc2.find(','), colon = tnc2.find(':');
  return comma < colon ? tnc2.substr(comma + 1, colon - comma - 1) : "";
}
std::string info_of(const std::string& tnc2) { return tnc2.substr(tnc2.find(':') + 1); }

// Two fill-in digipeaters that hear each other, a tracker that both hear and
// one that only the first hears (digis.net): each digipeater repeats every
// frame that asks for WIDE1-1 at most once, with its own name and the rest
// of the path as heard, repeats nearly all it hears whole, never repeats the
// other's repeats, and the second never repeats the tracker it cannot hear.
TEST_F(NetLongRun, FillInDigipeatersRepeatEachFrameOnceAndNotEachOther) {
  const NetRun r = velmora_net(TOPOLOGIES + "/digis.net", 10, 1);
  ASSERT_EQ(r.run.status, 0) << r.run.output;
  const std::vector<AirFrame> frames = air_frames(r.json);
  ASSERT_GT(frames.size(), 50u) << r.json;
  const std::map<std::string, std::string> digis{{"D1", "QX5DIG"}, {"D2", "QX6DIG-10"}};
  for (const auto& [digi, name] : digis) {
    std::vector<const AirFrame*> repeats;
    for (const AirFrame& f : frames) {
      if (f.from == digi && path_of(f.tnc2).rfind(name + ",", 0) == 0) {
        repeats.push_back(&f);
      }
    }
    size_t attributed = 0, heard_whole = 0, repeated_whole = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const AirFrame& f = frames[i];
      if (f.from == digi || path_of(f.tnc2).rfind("WIDE1-1", 0) != 0) {
        continue;
      }
      // Its repeats: after it ends, before the same frame is sent again.
      double until = 1e9;
      for (size_t k = i + 1; k < frames.size(); ++k) {
        if (frames[k].from == f.from && frames[k].tnc2 == f.tnc2) {
          until = frames[k].end;
          break;
        }
      }
      size_t n = 0;
      for (const AirFrame* a : repeats) {
        if (a->keyed > f.end && a->keyed < until && source_of(a->tnc2) == source_of(f.tnc2) &&
            info_of(a->tnc2) == info_of(f.tnc2)) {
          ++n;
          std::string expected = f.tnc2;
          expected.replace(expected.find(",WIDE1-1"), 8, "," + name + ",WIDE1*");
          EXPECT_EQ(a->tnc2, expected) << digi;
        }
      }
      EXPECT_LE(n, 1u) << digi << " repeated " << f.tnc2 << " of " << f.end << " s " << n << " times";
      attributed += n;
      const auto at = f.at.find(digi);
      heard_whole += at != f.at.end() && at->second == "whole" ? 1 : 0;
      repeated_whole += at != f.at.end() && at->second == "whole" && n == 1 ? 1 : 0;
    }
    EXPECT_EQ(attributed, repeats.size()) << digi << ": repeats of no frame that asked for WIDE1-1";
    EXPECT_GE(repeated_whole * 10, heard_whole * 9) << digi << ": " << repeated_whole << " of " << heard_whole;
    for (const AirFrame& f : frames) {
      const std::string other = digi == "D1" ? "QX6DIG-10" : "QX5DIG";
      EXPECT_FALSE(f.from == digi && path_of(f.tnc2).find(other) != std::string::npos) << f.tnc2;
      EXPECT_FALSE(digi == "D2" && f.from == "D2" && source_of(f.tnc2) == "QX1BB") << f.tnc2;
    }
  }
}

// Three stations that keep a channel busy with frames via WIDE1-1 and a
// fill-in digipeater that all of them hear: each repeat keys the moment the
// channel clears after the frame it repeats, before any of the stations that
// waited for that frame to end (they draw one slot later), so it leaves
// well within 2 s however busy the channel. A preset delay on the fill-in
// digipeater, a draw for repeats or a first draw at the moment the channel
// clears lets the waiting stations in first, as does a repeat that waits
// behind the digipeater's own reports.
TEST_F(NetLongRun, RepeatsLeaveAheadOfTheStationsWaitingForTheChannel) {
  std::string topology = "station D build=digi1 boot=0\n";
  for (const char* s : {"a", "b", "c"}) {
    topology += std::string("station ") + static_cast<char>(s[0] - 'a' + 'A') + " build=" + s + " traffic=" +
                TOPOLOGIES + "/traffic/" + s + ".txt every=4\n";
  }
  topology += "link A B C D snr=30\n";
  // Six minutes: the digipeater's own telemetry definitions and status,
  // four reports in a row from 5 min on, wait for the channel too, and a
  // repeat taken meanwhile goes before them.
  const NetRun r = velmora_net(temp_file("busy_digi.net", topology), 6, 3);
  ASSERT_EQ(r.run.status, 0) << r.run.output;
  const std::vector<AirFrame> frames = air_frames(r.json);
  size_t repeats = 0, waited_behind = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const AirFrame& rep = frames[i];
    if (rep.from != "D" || path_of(rep.tnc2).rfind("QX5DIG,WIDE1*", 0) != 0) {
      continue;
    }
    // The frame it repeats: the latest with its source and information that
    // ended before it keyed.
    const AirFrame* heard = nullptr;
    for (size_t k = i; k-- > 0;) {
      if (frames[k].from != "D" && source_of(frames[k].tnc2) == source_of(rep.tnc2) &&
          info_of(frames[k].tnc2) == info_of(rep.tnc2) && frames[k].end < rep.keyed) {
        heard = &frames[k];
        break;
      }
    }
    ASSERT_NE(heard, nullptr) << rep.tnc2;
    ++repeats;
    EXPECT_LT(rep.keyed - heard->end, 2.0) << rep.tnc2 << " of " << heard->end << " s";
    for (const AirFrame& f : frames) {
      EXPECT_FALSE(f.from != "D" && f.keyed > heard->end && f.keyed <= rep.keyed)
          << f.from << " keyed at " << f.keyed << " s, before the repeat of " << heard->tnc2 << " of "
          << heard->end << " s keyed at " << rep.keyed << " s";
      // A station that keys within a second of the repeat's end was waiting.
      waited_behind += f.from != "D" && f.keyed > rep.end && f.keyed < rep.end + 1.0 ? 1 : 0;
    }
  }
  EXPECT_GT(repeats, 20u) << r.run.output;
  EXPECT_GT(waited_behind, repeats / 4) << "the channel was not busy enough to show it\n" << r.run.output;
  EXPECT_EQ(figure(r.json, "D", "dropped_busy"), 0) << r.run.output;
}

TEST_F(NetLongRun, AStationWhosePowerIsCycledCarriesOnInStep) {
  const std::string topology =
      temp_file("reset.net", "station A build=a traffic=" + TOPOLOGIES + "/traffic/a.txt every=30 boot=1\n" +
                                 "station B build=b traffic=" + TOPOLOGIES +
                                 "/traffic/b.txt every=6 boot=2 reset=60.003,120\n"
                                 "link A B\n");
  const NetRun r = velmora_net(topology, 4, 2);
  ASSERT_EQ(r.run.status, 0) << r.run.output;
  EXPECT_NE(r.run.output.find("station B booted 3 times: power-on at 60.003 s, power-on at 120.000 s"),
            std::string::npos)
      << r.run.output;
  // B's host sends on and A hears B after each power cycle.
  long sent[3] = {}, whole[3] = {};  // before the first, between them, after the second
  for (size_t at = r.json.find("{\"from\": \"B\""); at != std::string::npos;
       at = r.json.find("{\"from\": \"B\"", at + 1)) {
    const std::string line = r.json.substr(at, r.json.find('\n', at) - at);
    const double keyed = std::stod(line.substr(line.find("\"keyed_at\": ") + 12));
    const int span = keyed < 60 ? 0 : keyed < 120 ? 1 : 2;
    ++sent[span];
    whole[span] += line.find("\"A\": \"whole\"") != std::string::npos ? 1 : 0;
  }
  for (int span = 0; span < 3; ++span) {
    EXPECT_GE(sent[span], 3) << span << "\n" << r.json;
    EXPECT_GE(whole[span], sent[span] / 2) << span << "\n" << r.json;
  }
  EXPECT_EQ(figure(r.json, "A", "unexplained"), 0);
}

struct BadRun {
  const char* name;
  std::string topology;  // text; empty: the file does not exist
  std::string options;
  const char* message;
};

class NetBadRun : public ::testing::TestWithParam<BadRun> {};

TEST_P(NetBadRun, StopsWithAClearMessage) {
  const BadRun& b = GetParam();
  const std::string path =
      b.topology.empty() ? ::testing::TempDir() + "missing.net" : temp_file(std::string(b.name) + ".net", b.topology);
  const ToolRun r = run_tool(host_tool("velmora-net") + " --topology " + path + " " + b.options);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(b.message), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NetBadRun,
    ::testing::Values(
        BadRun{"MissingFile", "", "--minutes 1 --seed 1", "missing.net: cannot open"},
        BadRun{"SyntaxError", "station A build=a\nhears A Q\n", "--minutes 1 --seed 1",
               "SyntaxError.net:2: no station Q"},
        BadRun{"UnknownBuild", "station A build=zz\n", "--minutes 1 --seed 1",
               "UnknownBuild.net:1: station A: no build 'zz'"},
        BadRun{"BuildsListed", "station A build=zz\n", "--minutes 1 --seed 1", "the builds are: a, b, c, d, digi,"},
        BadRun{"BootAfterTheEnd", "station A build=a boot=90\n", "--minutes 1 --seed 1",
               "station A powers on at 90.00 s, after the end of the run"},
        BadRun{"ResetBeforeBoot", "station A build=a boot=20 reset=10\n", "--minutes 1 --seed 1",
               "station A is reset at 10.00 s, outside its run"},
        BadRun{"NoSeed", "station A build=a\n", "--minutes 1", "--topology, --minutes and --seed are needed"},
        BadRun{"BadMinutes", "station A build=a\n", "--minutes -3 --seed 1", "bad value for --minutes: -3"},
        BadRun{"BadSeed", "station A build=a\n", "--minutes 1 --seed x", "bad value for --seed: x"},
        BadRun{"UnknownOption", "station A build=a\n", "--minutes 1 --seed 1 --fast", "unknown option --fast"}),
    case_name);

}  // namespace
