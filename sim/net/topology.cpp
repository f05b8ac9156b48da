/*
 * Reads the description of a network into a Topology: its stations, and who hears whom.
 * topology_load reads the file and hands its text and folder to topology_parse, which runs the
 * lines in order through one Parser and then calls finish. Statements are checked against what
 * earlier lines have put in the Topology, so a station must be defined before a line that names it
 * as heard or hearing. A station's traffic file is read while its own line is handled, and the
 * first error ends the parse.
 */
#include "net/topology.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "formats/tnc2.h"

namespace sim::net {

namespace {

bool read_text(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    error = path + ": cannot read";
    return false;
  }
  text = s.str();
  return true;
}

// Blank lines are kept, so that index + 1 is the line number for messages. A carriage return is
// cut, so CRLF files read the same.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// Refuses '=' and '#', which have a meaning in the line syntax, and also '/' and dots.
bool name_ok(const std::string& s, size_t longest, bool upper) {
  if (s.empty() || s.size() > longest) {
    return false;
  }
  for (const char c : s) {
    const bool letter = (c >= 'a' && c <= 'z') || (upper && c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_') {
      return false;
    }
  }
  return true;
}

// The parse of one file, with its place for messages.
class Parser {
 public:
  Parser(const std::string& where, const std::string& folder, Topology& out)
      : where_(where), folder_(folder), t_(out) {}

  // After the verb, names and key=value words may be mixed: "hears b a level=-6 # far" gives the
  // names b and a and the key level=-6.
  bool line(const std::string& raw, int number) {
    line_ = number;
    // A '#' cuts the line even inside a word, so no value can hold one.
    std::istringstream in(raw.substr(0, raw.find('#')));
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
      words.push_back(w);
    }
    if (words.empty()) {
      return true;
    }
    const std::string& verb = words[0];
    std::vector<std::string> names, keys;
    for (size_t i = 1; i < words.size(); ++i) {
      (words[i].find('=') == std::string::npos ? names : keys).push_back(words[i]);
    }
    if (verb == "station") {
      return station(names, keys);
    }
    if (verb == "hears" || verb == "link") {
      return hearing(verb, names, keys);
    }
    return fail("unknown statement '" + verb + "' (station, hears or link)");
  }

  bool finish() {
    if (t_.stations.empty()) {
      line_ = 0;
      return fail("no station");
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& why) {
    error_ = where_ + (line_ > 0 ? ":" + std::to_string(line_) : "") + ": " + why;
    return false;
  }

  // A number within [lo, hi] after `key=`.
  bool number(const std::string& key, const std::string& text, double lo, double hi, double& out) {
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so the test on *end refuses 5x. It also
    // accepts inf and nan, which isfinite refuses.
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) {
      std::ostringstream range;
      range << key << " must be a number from " << lo << " to " << hi << ", not '" << text << "'";
      return fail(range.str());
    }
    out = v;
    return true;
  }

  // The word must hold a '=', as line() ensures. Only the first one splits: a=b=c gives a and b=c.
  static void split_key(const std::string& word, std::string& key, std::string& value) {
    const size_t eq = word.find('=');
    key = word.substr(0, eq);
    value = word.substr(eq + 1);
  }

  long station_index(const std::string& name) const {
    for (size_t i = 0; i < t_.stations.size(); ++i) {
      if (t_.stations[i].name == name) {
        return static_cast<long>(i);
      }
    }
    return -1;
  }

  // Builds the station apart and adds it only once its settings and traffic have passed, so a
  // failed line adds none.
  bool station(const std::vector<std::string>& names, const std::vector<std::string>& keys) {
    if (names.size() != 1) {
      return fail("station needs one name: station NAME build=BUILD ...");
    }
    StationSpec s;
    s.name = names[0];
    s.line = line_;
    if (!name_ok(s.name, 16, true)) {
      return fail("station name '" + s.name + "' must be 1 to 16 letters, digits, '-' or '_'");
    }
    if (const long other = station_index(s.name); other >= 0) {
      return fail("station " + s.name + " is already defined on line " + std::to_string(t_.stations[other].line));
    }
    if (t_.stations.size() == MAX_STATIONS) {
      return fail("at most " + std::to_string(MAX_STATIONS) + " stations");
    }
    bool every_given = false;
    for (const std::string& word : keys) {
      std::string key, value;
      split_key(word, key, value);
      if (key == "build") {
        if (!name_ok(value, 32, false)) {
          return fail("build '" + value + "' must be 1 to 32 lower-case letters, digits, '-' or '_'");
        }
        s.build = value;
      } else if (key == "traffic") {
        if (value.empty()) {
          return fail("traffic needs a file");
        }
        s.traffic = value;
      } else if (key == "every") {
        if (!number(key, value, 1, 86400, s.every_s)) {
          return false;
        }
        every_given = true;
      } else if (key == "boot") {
        if (!number(key, value, 0, 1e7, s.boot_s)) {
          return false;
        }
      } else if (key == "reset") {
        std::istringstream list(value);
        for (std::string item; std::getline(list, item, ',');) {
          double t = 0;
          if (!number(key, item, 0, 1e7, t)) {
            return false;
          }
          // Times must strictly rise, also across a second reset= on the line, which extends the
          // list: 600,1200 passes and 600,600 does not.
          if (!s.resets_s.empty() && t <= s.resets_s.back()) {
            return fail("reset times must increase");
          }
          s.resets_s.push_back(t);
        }
        // An empty value gives the loop no item at all, so it is caught here.
        if (s.resets_s.empty()) {
          return fail("reset needs one or more times: reset=SECONDS,...");
        }
      } else if (key == "noise") {
        if (!number(key, value, -100, 20, s.noise_db)) {
          return false;
        }
      } else {
        return fail("unknown setting '" + key + "' of a station (build, traffic, every, boot, reset, noise)");
      }
    }
    if (s.build.empty()) {
      return fail("station " + s.name + " needs build=BUILD");
    }
    // Checked after the loop because traffic= may follow every= on the line.
    if (every_given && s.traffic.empty()) {
      return fail("every= without traffic=: station " + s.name + " has no traffic to send");
    }
    if (!s.traffic.empty() && !load_traffic(s)) {
      return false;
    }
    t_.stations.push_back(std::move(s));
    return true;
  }

  // Needs a non-empty s.traffic for front(). A relative path starts from the network file's
  // folder: a.txt with folder nets becomes nets/a.txt.
  bool load_traffic(StationSpec& s) {
    const std::string path = s.traffic.front() == '/' || folder_.empty() ? s.traffic : folder_ + "/" + s.traffic;
    std::string text, why;
    if (!read_text(path, text, why)) {
      return fail("traffic of " + s.name + ": " + why);
    }
    const std::vector<std::string> lines = lines_of(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      const size_t first = l.find_first_not_of(" \t");
      // Unlike in the network file, '#' starts a comment only as the first character after blanks;
      // later ones belong to the packet.
      if (first == std::string::npos || l[first] == '#') {
        continue;
      }
      std::vector<uint8_t> frame;
      if (!tnc2_parse(l.substr(first), frame, why)) {
        // Set directly, since fail() would name the network file instead of the place in the
        // traffic file.
        error_ = path + ":" + std::to_string(i + 1) + ": " + why;
        return false;
      }
      s.frames.push_back(std::move(frame));
    }
    if (s.frames.empty()) {
      return fail("traffic of " + s.name + ": " + path + " holds no frame");
    }
    return true;
  }

  // Adds one Hearing for each direction, all with the same level and snr. With hears, the first
  // name is the receiver and the rest are senders; with link, each station named hears the others.
  bool hearing(const std::string& verb, const std::vector<std::string>& names, const std::vector<std::string>& keys) {
    if (names.size() < 2) {
      return fail(verb == "hears" ? "hears needs a receiver and at least one sender: hears RECEIVER SENDER..."
                                  : "link needs at least two stations: link STATION STATION...");
    }
    std::vector<size_t> at;
    for (const std::string& n : names) {
      const long i = station_index(n);
      if (i < 0) {
        return fail("no station " + n + " (stations are defined before they are heard)");
      }
      // The pairs below are told apart by position, so a repeated name could make a station hear
      // itself or give a pair twice.
      for (const size_t j : at) {
        if (j == static_cast<size_t>(i)) {
          return fail("station " + n + " is named twice");
        }
      }
      at.push_back(static_cast<size_t>(i));
    }
    Hearing h;
    h.line = line_;
    for (const std::string& word : keys) {
      std::string key, value;
      split_key(word, key, value);
      if (key == "level") {
        if (!number(key, value, -60, 20, h.level_db)) {
          return false;
        }
      } else if (key == "snr") {
        if (!number(key, value, -20, 100, h.snr_db)) {
          return false;
        }
      } else {
        return fail("unknown setting '" + key + "' of " + verb + " (level, snr)");
      }
    }
    std::vector<std::pair<size_t, size_t>> pairs;  // receiver, sender
    // For a b c, link gives (a,b) (a,c) (b,a) (b,c) (c,a) (c,b); hears stops after the first two.
    for (size_t r = 0; r < (verb == "hears" ? 1 : at.size()); ++r) {
      for (size_t s = 0; s < at.size(); ++s) {
        if (s != r && (verb == "link" || s > 0)) {
          pairs.emplace_back(at[r], at[s]);
        }
      }
    }
    for (const auto& [receiver, sender] : pairs) {
      // Each pair may be given once, so that hears() has a single answer. A link is thus refused
      // if either direction already exists.
      if (const Hearing* before = t_.hears(receiver, sender); before != nullptr) {
        return fail(t_.stations[receiver].name + " already hears " + t_.stations[sender].name + " (line " +
                    std::to_string(before->line) + ")");
      }
      h.receiver = receiver;
      h.sender = sender;
      t_.hearing.push_back(h);
    }
    return true;
  }

  std::string where_, folder_;
  Topology& t_;
  int line_ = 0;
  std::string error_;
};

}  // namespace

// Null when the receiver does not hear the sender; the other direction is an entry of its own. The
// pointer goes into the vector, so adding an entry may invalidate it.
const Hearing* Topology::hears(size_t receiver, size_t sender) const {
  for (const Hearing& h : hearing) {
    if (h.receiver == receiver && h.sender == sender) {
      return &h;
    }
  }
  return nullptr;
}

// Drops whatever out held before. After a failure it keeps what was read up to the error, so it is
// complete only on true.
bool topology_parse(const std::string& text, const std::string& where, const std::string& folder, Topology& out,
                    std::string& error) {
  out = Topology{};
  Parser p(where, folder, out);
  const std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!p.line(lines[i], static_cast<int>(i + 1))) {
      error = p.error();
      return false;
    }
  }
  if (!p.finish()) {
    error = p.error();
    return false;
  }
  return true;
}

bool topology_load(const std::string& path, Topology& out, std::string& error) {
  std::string text;
  if (!read_text(path, text, error)) {
    return false;
  }
  const size_t slash = path.rfind('/');
  // Traffic paths start from this folder: nets/a.net gives nets, and a bare a.net gives the
  // working directory.
  return topology_parse(text, path, slash == std::string::npos ? "." : path.substr(0, slash), out, error);
}

// The build named station gets no suffix; digi1 gives a name ending in -station-digi1.
std::string station_program(const std::string& dir, const std::string& build) {
  return dir + "/velmora-net-station" + (build == "station" ? "" : "-" + build);
}

}  // namespace sim::net
