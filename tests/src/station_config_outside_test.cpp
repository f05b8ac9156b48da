// A station owner's configuration file outside the tree: configured with
// -DVELMORA_STATION_CONFIG, the target and the host build compile the
// firmware against it, a bad key in it stops the build with the key's name,
// and a missing file stops the configuration. Each case configures a build
// directory of its own and compiles one firmware source, not the whole tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/cases.h"
#include "support/run_tool.h"

namespace {

using ::PrintTo;

const std::string SOURCE = VELMORA_SOURCE_DIR;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reference configuration with one key's line replaced.
void write_config(const std::string& path, const std::string& key, const std::string& line) {
  std::string config = read_file(SOURCE + "/include/station_config.h");
  const size_t at = config.find("#define " + key + " ");
  ASSERT_NE(at, std::string::npos) << key;
  config.replace(at, config.find('\n', at) - at, line);
  std::ofstream(path) << config;
}

struct Machine {
  const char* name;
  const char* cmake_options;
};


class OutsideConfig : public ::testing::TestWithParam<Machine> {
 protected:
  void SetUp() override {
    // Each case a directory of its own: the cases run in parallel, and so
    // may the tests of another checkout on the same machine.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name) {
      ch = ch == '/' ? '_' : ch;
    }
    dir = ::testing::TempDir() + "velmora_outside_" + name + "_" + std::to_string(getpid());
    run_tool("rm -rf " + dir + " && mkdir -p " + dir + "/owner");
    config = dir + "/owner/my_station.h";
  }
  void TearDown() override { run_tool("rm -rf " + dir); }
  ToolRun configure(const std::string& station_config) const {
    return run_tool("cmake -S " + SOURCE + " -B " + dir + "/build -G Ninja " + GetParam().cmake_options +
                    " -DVELMORA_STATION_CONFIG=" + station_config);
  }
  // The object file of a firmware source in the station's own firmware
  // (not the digipeater variant of the host build).
  std::string object_of(const std::string& source) const {
    std::istringstream targets(run_tool("ninja -C " + dir + "/build -t targets all").output);
    std::string line;
    while (std::getline(targets, line)) {
      const std::string target = line.substr(0, line.find(':'));
      if (target.find("/" + source + ".o") != std::string::npos && target.find("_digi") == std::string::npos) {
        return target;
      }
    }
    return "";
  }
  ToolRun build(const std::string& object) const { return run_tool("ninja -C " + dir + "/build " + object); }
  // A bad _SSID stops the build before anything is compiled with it, with
  // one message that names the owner's file and the line of the key.
  void expect_bad_ssid_reported(const ToolRun& run) const {
    EXPECT_NE(run.status, 0);
    std::istringstream lines(read_file(config));
    int number = 1;
    for (std::string line; std::getline(lines, line) && line.find("_SSID 16") == std::string::npos;) {
      ++number;
    }
    const std::string message = config + ":" + std::to_string(number) + ": error: _SSID must be 0..15";
    const size_t at = run.output.find(message);
    EXPECT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(message, at + 1), std::string::npos) << "reported once:\n" << run.output;
    EXPECT_EQ(run.output.find("static assertion failed"), std::string::npos) << "no compiler output:\n" << run.output;
  }

  std::string dir;
  std::string config;
};

TEST_P(OutsideConfig, FirmwareIsBuiltWithTheOwnersFile) {
  const std::string marker = "Owner file outside the tree 73";
  write_config(config, "_COMMENT", "#define _COMMENT \"" + marker + "\"");
  const ToolRun conf = configure(config);
  ASSERT_EQ(conf.status, 0) << conf.output;
  const std::string object = object_of("src/aprs/beacon.cpp");
  ASSERT_FALSE(object.empty());
  const ToolRun compiled = build(object);
  ASSERT_EQ(compiled.status, 0) << compiled.output;
  // The beacon text is made at build time: the owner's comment is in the object.
  const std::string bytes = read_file(dir + "/build/" + object);
  EXPECT_NE(bytes.find(marker), std::string::npos);
  EXPECT_EQ(bytes.find("Velmora WX digi"), std::string::npos) << "the reference comment";
  // The station's sources take the owner's copy too, also through headers
  // that sit beside the reference file (both files would define every key).
  const std::string station_object = object_of("src/packet_tx_handler.cpp");
  ASSERT_FALSE(station_object.empty());
  const ToolRun station_compiled = build(station_object);
  EXPECT_EQ(station_compiled.status, 0) << station_compiled.output;

  // Editing the file rebuilds; a bad key stops the build with its name.
  write_config(config, "_SSID", "#define _SSID 16");
  expect_bad_ssid_reported(build(object));

  // A file that includes the reference one and redefines a key is checked
  // with its own value.
  std::ofstream(config) << "#include \"" << SOURCE << "/include/station_config.h\"\n#undef _SSID\n#define _SSID 16\n";
  expect_bad_ssid_reported(build(object));
  std::ofstream(config) << "#include \"" << SOURCE << "/include/station_config.h\"\n#undef _COMMENT\n#define _COMMENT \""
                        << marker << " again\"\n";
  ASSERT_EQ(build(object).status, 0);
  EXPECT_NE(read_file(dir + "/build/" + object).find(marker + " again"), std::string::npos);
}

TEST_P(OutsideConfig, MissingFileStopsTheConfiguration) {
  const ToolRun conf = configure(dir + "/owner/no_such_station.h");
  EXPECT_NE(conf.status, 0);
  EXPECT_NE(conf.output.find("VELMORA_STATION_CONFIG: no such file"), std::string::npos) << conf.output;
}

INSTANTIATE_TEST_SUITE_P(Machines, OutsideConfig,
                         ::testing::Values(Machine{"host", ""},
                                           Machine{"target", "-DCMAKE_TOOLCHAIN_FILE=" VELMORA_SOURCE_DIR
                                                             "/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel"}),
                         case_name);

TEST(OutsideConfigScript, CompileRefusesAMissingFile) {
  const ToolRun run = run_tool(SOURCE + "/tools/compile --config /nonexistent/my_station.h");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.output.find("no such station configuration: /nonexistent/my_station.h"), std::string::npos)
      << run.output;
}

}  // namespace
