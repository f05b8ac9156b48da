// A network for velmora-net: its stations and who hears whom. A text file,
// one statement a line, `#` to the end of a line a comment:
//
//   station NAME build=BUILD [traffic=FILE] [every=SECONDS] [boot=SECONDS] [reset=SECONDS,...] [noise=DB]
//   hears RECEIVER SENDER... [level=DB] [snr=DB]
//   link STATION STATION... [level=DB] [snr=DB]
//
// `build` names the station's program, velmora-net-station-BUILD (`station`
// alone: velmora-net-station, the configuration of the build). `traffic` is
// a file of frames in monitor format (SRC>DST,PATH:info, one a line, `#`
// lines and blank lines skipped), relative to the topology's folder, that
// the station's host sends in turn, one every `every` seconds on average
// (60 unless given), at random times. `boot` is the station's power-on in
// virtual seconds (drawn from the seed in the first minute unless given),
// `reset` the times its power is cycled (it boots again at once);
// `noise` the noise its receiver hears all the time, in dB against the
// power of a signal at 0 dB (none unless given). `hears` makes RECEIVER hear
// each SENDER; `link` makes every station named hear every other. A signal
// arrives at `level` dB (0: the tones swing 1000 ADC codes, a quarter of the
// converter's range) with noise `snr` dB below it while it lasts (none
// unless given).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace sim::net {

constexpr double NO_NOISE = -std::numeric_limits<double>::infinity();  // noise or snr not given
constexpr size_t MAX_STATIONS = 32;

struct StationSpec {
  std::string name;
  std::string build;
  std::string traffic;                       // as written; empty: none
  std::vector<std::vector<uint8_t>> frames;  // of the traffic file, without FCS
  double every_s = 60;
  double boot_s = -1;            // negative: drawn from the seed
  std::vector<double> resets_s;  // in increasing order
  double noise_db = NO_NOISE;
  int line = 0;
};

struct Hearing {
  size_t receiver = 0, sender = 0;
  double level_db = 0;
  double snr_db = -NO_NOISE;  // infinite: no noise
  int line = 0;
};

struct Topology {
  std::vector<StationSpec> stations;
  std::vector<Hearing> hearing;
  // The way `receiver` hears `sender`, or null when it does not.
  const Hearing* hears(size_t receiver, size_t sender) const;
};

// Parses the text of a topology; `where` names it in messages ("FILE:LINE:
// ..."), `folder` is where traffic files are looked for. False, with the
// reason in `error`, for anything it cannot use.
bool topology_parse(const std::string& text, const std::string& where, const std::string& folder, Topology& out,
                    std::string& error);
bool topology_load(const std::string& path, Topology& out, std::string& error);

// The program of a build, in `dir`.
std::string station_program(const std::string& dir, const std::string& build);

}  // namespace sim::net
