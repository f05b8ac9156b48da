// Topology files of velmora-net: what a good one says, and a clear message
// with the line for every kind of mistake.
#include "net/topology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "devices/afsk_gen.h"
#include "support/cases.h"

namespace {

using ::PrintTo;

using sim::net::Topology;

// A folder with a traffic file, for the topologies that name one.
std::string traffic_folder() {
  const std::string dir = ::testing::TempDir();
  // Each temporary stream closes at the end of its statement, so the files are complete before
  // anything parses them. This one mixes a comment, a blank line, leading spaces and a CR before
  // the line end, and must still give exactly two frames.
  std::ofstream(dir + "/traffic_ok.txt") << "# comment\n\n  QX1AA>APRS,WIDE1-1:>one\r\nQX1AA>APRS:>two\n";
  std::ofstream(dir + "/traffic_bad.txt") << "QX1AA>APRS:>fine\nQX1AA-99>APRS:>bad\n";
  std::ofstream(dir + "/traffic_empty.txt") << "# nothing here\n\n";
  return dir;
}

// The text is parsed from memory: net.txt is just the label that error messages begin with, and no
// such file is needed. The folder is where the names given with traffic= are looked up, and its
// files are written afresh on each call.
bool parse(const std::string& text, Topology& t, std::string& error) {
  return sim::net::topology_parse(text, "net.txt", traffic_folder(), t, error);
}

TEST(Topology, StationsAndWhoHearsWhom) {
  Topology t;
  std::string error;
  ASSERT_TRUE(
      parse("# a network\n"
            "station A build=a traffic=traffic_ok.txt every=12.5 boot=3 reset=30,45.5  # first\n"
            "station B build=digi noise=-30\n"
            "station C build=station\n"
            "hears B A C level=-6 snr=20\n"
            "link A C\n",
            t, error))
      << error;
  ASSERT_EQ(t.stations.size(), 3u);
  const sim::net::StationSpec& a = t.stations[0];
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.build, "a");
  EXPECT_EQ(a.line, 2);
  EXPECT_DOUBLE_EQ(a.every_s, 12.5);
  EXPECT_DOUBLE_EQ(a.boot_s, 3);
  EXPECT_EQ(a.resets_s, (std::vector<double>{30, 45.5}));
  EXPECT_TRUE(std::isinf(a.noise_db));
  ASSERT_EQ(a.frames.size(), 2u);  // comments, blank lines and the CR skipped
  // WIDE1-1 is split into the call WIDE1 and the SSID 1. The frames are compared byte for byte, so
  // a CR left at the end of the text would make them differ.
  EXPECT_EQ(a.frames[0], sim::afsk_gen::ui_frame({"APRS"}, {"QX1AA"}, {{"WIDE1", 1}}, ">one"));
  EXPECT_EQ(a.frames[1], sim::afsk_gen::ui_frame({"APRS"}, {"QX1AA"}, {}, ">two"));
  EXPECT_DOUBLE_EQ(t.stations[1].noise_db, -30);
  EXPECT_LT(t.stations[1].boot_s, 0);  // drawn from the seed
  EXPECT_TRUE(t.stations[1].frames.empty());

  // hears: B hears A and C; link: A and C hear each other. Nothing else.
  const bool expected[3][3] = {{false, false, true}, {true, false, true}, {true, false, false}};
  for (size_t rx = 0; rx < 3; ++rx) {
    for (size_t tx = 0; tx < 3; ++tx) {
      // hears() returns a pointer to the settings of that path, or null where the receiver does
      // not hear the sender. The diagonal is null as well.
      EXPECT_EQ(t.hears(rx, tx) != nullptr, expected[rx][tx]) << rx << " hears " << tx;
    }
  }
  // Settings at the end of a statement hold for each sender it names: the level is checked on A
  // and the SNR on C, both from the same line.
  EXPECT_DOUBLE_EQ(t.hears(1, 0)->level_db, -6);
  EXPECT_DOUBLE_EQ(t.hears(1, 2)->snr_db, 20);
  // A link without settings arrives at 0 dB.
  EXPECT_DOUBLE_EQ(t.hears(0, 2)->level_db, 0);
  EXPECT_TRUE(std::isinf(t.hears(0, 2)->snr_db));  // no noise unless given
}

// The build becomes a suffix of the program's name, except for the build called station, which
// stands for the plain program.
TEST(Topology, ProgramOfABuild) {
  EXPECT_EQ(sim::net::station_program("/x", "a"), "/x/velmora-net-station-a");
  EXPECT_EQ(sim::net::station_program("/x", "digi"), "/x/velmora-net-station-digi");
  EXPECT_EQ(sim::net::station_program("/x", "station"), "/x/velmora-net-station");
}

TEST(Topology, MissingFileIsNamed) {
  Topology t;
  std::string error;
  // Unlike parse() above, this reads the topology itself from disk. With no file there is no line
  // to name, so the message has the file name alone.
  EXPECT_FALSE(sim::net::topology_load(::testing::TempDir() + "/no_such.net", t, error));
  EXPECT_NE(error.find("no_such.net: cannot open"), std::string::npos) << error;
}

struct Bad {
  const char* name;
  std::string text;
  const char* error;  // the whole message, or the part after the place
};

class TopologyBad : public ::testing::TestWithParam<Bad> {};

TEST_P(TopologyBad, IsRefusedWithTheLineAndTheReason) {
  Topology t;
  std::string error;
  EXPECT_FALSE(parse(GetParam().text, t, error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

const std::string AB = "station A build=a\nstation B build=b\n";

INSTANTIATE_TEST_SUITE_P(
    Files, TopologyBad,
    ::testing::Values(
        Bad{"Empty", "# nothing\n", "net.txt: no station"},
        Bad{"UnknownStatement", AB + "listen A B\n", "net.txt:3: unknown statement 'listen'"},
        Bad{"StationWithoutName", "station build=a\n", "net.txt:1: station needs one name"},
        Bad{"StationWithTwoNames", "station A B build=a\n", "net.txt:1: station needs one name"},
        Bad{"BadStationName", "station A/1 build=a\n", "net.txt:1: station name 'A/1'"},
        Bad{"LongStationName", "station ABCDEFGHIJKLMNOPQ build=a\n", "1 to 16 letters"},
        Bad{"DuplicateStation", AB + "station A build=c\n", "net.txt:3: station A is already defined on line 1"},
        Bad{"NoBuild", "station A\n", "net.txt:1: station A needs build=BUILD"},
        Bad{"BuildWithSlash", "station A build=../x\n", "net.txt:1: build '../x' must be"},
        Bad{"BuildUpperCase", "station A build=A\n", "build 'A' must be"},
        Bad{"UnknownSetting", "station A build=a colour=red\n", "net.txt:1: unknown setting 'colour' of a station"},
        Bad{"EveryWithoutTraffic", "station A build=a every=10\n", "every= without traffic="},
        Bad{"EveryNotNumber", "station A build=a traffic=traffic_ok.txt every=often\n",
            "every must be a number from 1"},
        Bad{"EveryZero", "station A build=a traffic=traffic_ok.txt every=0\n", "every must be a number from 1"},
        Bad{"BootNegative", "station A build=a boot=-1\n", "boot must be a number from 0"},
        Bad{"BootNotFinite", "station A build=a boot=inf\n", "boot must be a number"},
        Bad{"NoiseTooLoud", "station A build=a noise=30\n", "noise must be a number from -100 to 20"},
        Bad{"ResetsOutOfOrder", "station A build=a reset=50,40\n", "reset times must increase"},
        Bad{"ResetEmpty", "station A build=a reset=\n", "reset needs one or more times"},
        Bad{"ResetBadItem", "station A build=a reset=10,x\n", "reset must be a number from 0"},
        Bad{"TrafficMissing", "station A build=a traffic=none.txt\n", "net.txt:1: traffic of A: "},
        Bad{"TrafficBadLine", "station A build=a traffic=traffic_bad.txt\n",
            "traffic_bad.txt:2: bad address \"QX1AA-99\""},
        Bad{"TrafficEmpty", "station A build=a traffic=traffic_empty.txt\n", "holds no frame"},
        Bad{"TrafficNoFile", "station A build=a traffic=\n", "traffic needs a file"},
        Bad{"HearsOneStation", AB + "hears A\n", "net.txt:3: hears needs a receiver and at least one sender"},
        Bad{"LinkOneStation", AB + "link A\n", "net.txt:3: link needs at least two stations"},
        Bad{"HearsUnknown", AB + "hears A C\n", "net.txt:3: no station C"},
        Bad{"HearsBeforeStation", "station A build=a\nhears A B\nstation B build=b\n", "net.txt:2: no station B"},
        Bad{"HearsItself", AB + "hears A A\n", "net.txt:3: station A is named twice"},
        Bad{"HeardTwice", AB + "hears A B\nlink B A\n", "net.txt:4: A already hears B (line 3)"},
        Bad{"LevelTooHigh", AB + "link A B level=40\n", "net.txt:3: level must be a number from -60 to 20"},
        Bad{"SnrNotNumber", AB + "link A B snr=good\n", "snr must be a number from -20 to 100"},
        Bad{"UnknownLinkSetting", AB + "link A B gain=3\n", "unknown setting 'gain' of link"},
        Bad{"TooManyStations",
            [] {
              std::string s;
              for (int i = 0; i <= 32; ++i) {
                s += "station S" + std::to_string(i) + " build=a\n";
              }
              return s;
            }(),
            "net.txt:33: at most 32 stations"}),
    case_name);

}  // namespace
