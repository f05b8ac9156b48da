// A station configuration the firmware cannot use stops the build with a
// message naming the key. Each case compiles station_config.h with one line
// changed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/cases.h"
#include "support/run_tool.h"

namespace {

using ::PrintTo;

// One row of the table below: a single edit of the reference configuration and the result the
// compiler must give for it. The row goes through compile_config, which makes the edit in a copy
// and hands back the compiler's status and output, and the parameterized test judges these by
// `message`. The strings are used without a null check, so one that is not needed is "" and not
// nullptr.
struct Case {
  // Also ends the name of the case's scratch directory and goes unquoted into the commands, so it
  // must be unique and hold no spaces.
  const char* name;
  const char* key;          // the #define to change
  const char* replacement;  // the new line; empty removes the key
  const char* message;      // expected in the compiler's output, empty: must compile
};

// A file that cannot be opened gives an empty string and no error; compile_config then finds no
// key in it and reports that.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compiles a file that includes station_config.h with the `key` line
// replaced by `replacement` (empty removes the key).
ToolRun compile_config(const std::string& name, const std::string& key, const std::string& replacement) {
  std::string config = read_file(std::string(VELMORA_SOURCE_DIR) + "/include/station_config.h");
  // The space after the key makes the match whole: "_LAT" does not stop at the line of "_LATNS".
  // It also means that the header must keep exactly one space between a key and its value.
  const size_t at = config.find("#define " + key + " ");
  if (at == std::string::npos) {
    // A key that is not in the header must not pass for a refused configuration. The status -1
    // fails the cases that have to compile, and this text contains none of the expected messages,
    // so the others fail too.
    return ToolRun{-1, "no line for " + key};
  }
  // Replaces up to the newline but not the newline itself, so the following lines keep their
  // numbers and an empty replacement leaves a blank line.
  config.replace(at, config.find('\n', at) - at, replacement);
  // A directory for each name keeps cases that run at the same time from overwriting each other's
  // header.
  const std::string dir = ::testing::TempDir() + "velmora_config_" + name;
  run_tool("mkdir -p " + dir);
  // The stream is a temporary: it is destroyed at the end of the statement, which flushes and
  // closes the file before the compiler reads it. The same holds for the next line.
  std::ofstream(dir + "/station_config.h") << config;
  std::ofstream(dir + "/use.cpp") << "#include \"station_config.h\"\n";
  // Checking the syntax is enough, since preprocessor errors and static assertions are raised
  // without generating code. The scratch directory comes before the tree's include directory, so
  // the changed copy is found first and other headers still come from the tree.
  return run_tool(std::string(VELMORA_CXX) + " -std=c++20 -fsyntax-only -I" + dir + " -I" + VELMORA_SOURCE_DIR +
                  "/include " + dir + "/use.cpp");
}

// Holds no state: it only ties the table's rows to the test body, and each row works in files of
// its own.
class StationConfig : public ::testing::TestWithParam<Case> {};

TEST_P(StationConfig, BuildStopsWithTheKeysName) {
  const Case c = GetParam();
  const ToolRun build = compile_config(c.name, c.key, c.replacement);
  // An empty message marks a row that must compile. These rows sit beside the refused ones, such
  // as 120 and 121 seconds for _DIGI_DUPE_SECONDS, so a check that is too strict fails as well as
  // one that is too lax.
  if (c.message[0] == '\0') {
    EXPECT_EQ(build.status, 0) << build.output;
  } else {
    EXPECT_NE(build.status, 0);
    // Both checks are needed: the status alone would accept a build that broke for some unrelated
    // reason, and the text alone would accept a mere warning.
    EXPECT_NE(build.output.find(c.message), std::string::npos) << build.output;
  }
}

// Two groups of rows rest on arithmetic. Minutes are judged after rounding to two decimals:
// 4959.996 becomes 4960.00, which has 60 minutes. Near 5960 single-precision values lie about
// 0.00049 apart, so 5959.9948731 is stored as about 5959.99512 and prints as 5960.00, though the
// value itself rounds to 5959.99. For the scaling, 214754918 x 65535^2 x 10 is about
// 9.22337201e18, just under the signed 64-bit limit of about 9.22337204e18; one more in A goes
// past it, with either sign. In "octal_lon", 01000 is an octal integer in C++, 512 and not 1000.
INSTANTIATE_TEST_SUITE_P(
    Keys, StationConfig,
    ::testing::Values(Case{"reference", "_SSID", "#define _SSID 0", ""},
                      Case{"short_call", "_CALL", "#define _CALL \"QX4\"", ""},
                      Case{"long_call", "_CALL", "#define _CALL \"QX4STNA\"", "_CALL must be"},
                      Case{"lower_call", "_CALL", "#define _CALL \"qx4stn\"", "_CALL must be"},
                      Case{"ssid_16", "_SSID", "#define _SSID 16", "_SSID must be 0..15"},
                      Case{"no_call", "_CALL", "", "_CALL (callsign)"},
                      Case{"interval_0", "_BCN_INTERVAL", "#define _BCN_INTERVAL 0", "_BCN_INTERVAL must be 1..255"},
                      Case{"interval_256", "_WX_INTERVAL", "#define _WX_INTERVAL 256", "_WX_INTERVAL must be 1..255"},
                      Case{"hemisphere", "_LATNS", "#define _LATNS 'X'", "_LATNS must be"},
                      Case{"minutes_60", "_LAT", "#define _LAT 4960.00", "_LAT must be ddmm.mm"},
                      Case{"lon_181", "_LON", "#define _LON 18100.00", "_LON must be dddmm.mm"},
                      Case{"minutes_round_to_60", "_LAT", "#define _LAT 4959.996", "_LAT must be ddmm.mm"},
                      // Two decimals of the value itself, but the beacon's single-precision
                      // copy rounds to 5960.00.
                      Case{"minutes_round_to_60_in_the_beacon", "_LAT", "#define _LAT 5959.9948731",
                           "_LAT must be ddmm.mm"},
                      Case{"minutes_just_below_60_in_both", "_LAT", "#define _LAT 5959.99", ""},
                      Case{"lon_minutes_round_to_60", "_LON", "#define _LON 17959.9951", "_LON must be dddmm.mm"},
                      Case{"octal_lon", "_LON", "#define _LON 01000", "must be written with a decimal point"},
                      Case{"slave_0", "_RTU_SLAVE_ID_2", "#define _RTU_SLAVE_ID_2 0", "Modbus block 2"},
                      Case{"sw_date", "SW_DATE", "#define SW_DATE \"2020-09-30\"", "SW_DATE must be ddmmyyyy"},
                      Case{"no_wide1", "_WIDE1_PATH", "", "_WIDE1_PATH must be defined"},
                      Case{"digi_on", "_DIGI_MODE", "#define _DIGI_MODE DIGI_ON_ALL_WIDE1", ""},
                      Case{"digi_viscous_ssid", "_DIGI_MODE", "#define _DIGI_MODE DIGI_VISCOUS_SSID_WIDE1", ""},
                      Case{"digi_mode_number", "_DIGI_MODE", "#define _DIGI_MODE 1", "_DIGI_MODE must be one of"},
                      Case{"digi_mode_unknown", "_DIGI_MODE", "#define _DIGI_MODE DIGI_ON", "_DIGI_MODE must be one of"},
                      Case{"no_digi_mode", "_DIGI_MODE", "", "_DIGI_MODE and _DIGI_VISCOUS_DELAY"},
                      Case{"viscous_255", "_DIGI_VISCOUS_DELAY", "#define _DIGI_VISCOUS_DELAY 255", ""},
                      Case{"viscous_256", "_DIGI_VISCOUS_DELAY", "#define _DIGI_VISCOUS_DELAY 256",
                           "_DIGI_VISCOUS_DELAY must be whole seconds, 0..255"},
                      Case{"viscous_negative", "_DIGI_VISCOUS_DELAY", "#define _DIGI_VISCOUS_DELAY -1",
                           "_DIGI_VISCOUS_DELAY must be whole seconds, 0..255"},
                      Case{"viscous_fraction", "_DIGI_VISCOUS_DELAY", "#define _DIGI_VISCOUS_DELAY 2.5",
                           "_DIGI_VISCOUS_DELAY must be whole seconds, 0..255"},
                      Case{"dupe_off", "_DIGI_DUPE_SECONDS", "#define _DIGI_DUPE_SECONDS 0", ""},
                      Case{"dupe_120", "_DIGI_DUPE_SECONDS", "#define _DIGI_DUPE_SECONDS 120", ""},
                      Case{"dupe_121", "_DIGI_DUPE_SECONDS", "#define _DIGI_DUPE_SECONDS 121",
                           "_DIGI_DUPE_SECONDS must be whole seconds, 0..120"},
                      Case{"dupe_fraction", "_DIGI_DUPE_SECONDS", "#define _DIGI_DUPE_SECONDS 29.5",
                           "_DIGI_DUPE_SECONDS must be whole seconds, 0..120"},
                      Case{"no_dupe", "_DIGI_DUPE_SECONDS", "", "_DIGI_DUPE_SECONDS, _DIGI_PATH_RULE and _DIGI_MAX_HOPS"},
                      Case{"path_fill_in", "_DIGI_PATH_RULE", "#define _DIGI_PATH_RULE DIGI_PATH_FILL_IN", ""},
                      Case{"path_number", "_DIGI_PATH_RULE", "#define _DIGI_PATH_RULE 1",
                           "_DIGI_PATH_RULE must be DIGI_PATH_SHORTENED or DIGI_PATH_FILL_IN"},
                      Case{"path_unknown", "_DIGI_PATH_RULE", "#define _DIGI_PATH_RULE DIGI_PATH_WIDE",
                           "_DIGI_PATH_RULE must be DIGI_PATH_SHORTENED or DIGI_PATH_FILL_IN"},
                      Case{"no_path_rule", "_DIGI_PATH_RULE", "", "_DIGI_DUPE_SECONDS, _DIGI_PATH_RULE and _DIGI_MAX_HOPS"},
                      Case{"hops_7", "_DIGI_MAX_HOPS", "#define _DIGI_MAX_HOPS 7", ""},
                      Case{"hops_0", "_DIGI_MAX_HOPS", "#define _DIGI_MAX_HOPS 0", "_DIGI_MAX_HOPS must be 1..7"},
                      Case{"hops_8", "_DIGI_MAX_HOPS", "#define _DIGI_MAX_HOPS 8", "_DIGI_MAX_HOPS must be 1..7"},
                      Case{"no_max_hops", "_DIGI_MAX_HOPS", "", "_DIGI_DUPE_SECONDS, _DIGI_PATH_RULE and _DIGI_MAX_HOPS"},
                      Case{"demod_correlator", "_AFSK_DEMOD", "#define _AFSK_DEMOD AFSK_DEMOD_CORRELATOR", ""},
                      Case{"demod_balanced", "_AFSK_DEMOD", "#define _AFSK_DEMOD AFSK_DEMOD_BALANCED", ""},
                      Case{"demod_number", "_AFSK_DEMOD", "#define _AFSK_DEMOD 1", "_AFSK_DEMOD must be"},
                      Case{"demod_unknown", "_AFSK_DEMOD", "#define _AFSK_DEMOD AFSK_DEMOD_PLL", "_AFSK_DEMOD must be"},
                      Case{"no_demod", "_AFSK_DEMOD", "", "_AFSK_DEMOD (receive demodulator)"},
                      Case{"no_viscous_delay", "_DIGI_VISCOUS_DELAY", "", "_DIGI_MODE and _DIGI_VISCOUS_DELAY"},
                      Case{"fx25_16", "_FX25_TX", "#define _FX25_TX 16", ""},
                      Case{"fx25_64", "_FX25_TX", "#define _FX25_TX 64", ""},
                      Case{"fx25_8", "_FX25_TX", "#define _FX25_TX 8", "_FX25_TX must be 0 (plain AX.25), 16, 32 or 64"},
                      Case{"fx25_yes", "_FX25_TX", "#define _FX25_TX 32.0", "_FX25_TX must be 0 (plain AX.25)"},
                      Case{"no_fx25", "_FX25_TX", "", "_FX25_TX must be defined"},
                      Case{"davis_host", "_DAVIS_PORT", "#define _DAVIS_PORT DAVIS_PORT_HOST", ""},
                      Case{"davis_bus_with_modbus", "_DAVIS_PORT", "#define _DAVIS_PORT DAVIS_PORT_SENSOR_BUS",
                           "needs the sensor bus free: undefine _MODBUS_RTU"},
                      Case{"davis_port_number", "_DAVIS_PORT", "#define _DAVIS_PORT 2", "_DAVIS_PORT must be one of"},
                      Case{"no_davis_port", "_DAVIS_PORT", "", "_DAVIS_PORT must be defined"},
                      Case{"scaling_d_0", "_RTU_SLAVE_SCALING_D_4", "#define _RTU_SLAVE_SCALING_D_4 0",
                           "_RTU_SLAVE_SCALING_D_1..4 must not be 0"},
                      // A x 65535^2 would overflow the scaling's 64 bits (times ten).
                      Case{"scaling_a_overflows", "_RTU_SLAVE_SCALING_A_4", "#define _RTU_SLAVE_SCALING_A_4 2000000000",
                           "no register value may overflow the scaling"},
                      Case{"scaling_a_largest", "_RTU_SLAVE_SCALING_A_4", "#define _RTU_SLAVE_SCALING_A_4 214754918", ""},
                      Case{"scaling_a_one_more", "_RTU_SLAVE_SCALING_A_4", "#define _RTU_SLAVE_SCALING_A_4 -214754919",
                           "no register value may overflow the scaling"},
                      Case{"scaling_c_negative", "_RTU_SLAVE_SCALING_C_1", "#define _RTU_SLAVE_SCALING_C_1 -40", ""},
                      Case{"scaling_fraction", "_RTU_SLAVE_SCALING_B_2", "#define _RTU_SLAVE_SCALING_B_2 0.1",
                           "must be whole numbers"}),
    case_name);

// The comment limit: 138 characters fit the 160-byte message, 139 do not.
TEST(StationConfigComment, LongestCommentThatFits) {
  for (const size_t length : {138u, 139u}) {
    // The length is part of the name, so the two compilations use separate directories. The text
    // is plain letters without quotes or backslashes, so the characters in the source are exactly
    // the characters counted.
    const ToolRun build = compile_config("comment_" + std::to_string(length), "_COMMENT",
                                         "#define _COMMENT \"" + std::string(length, 'x') + "\"");
    if (length == 138) {
      EXPECT_EQ(build.status, 0) << build.output;
    } else {
      EXPECT_NE(build.status, 0);
      EXPECT_NE(build.output.find("_COMMENT must be at most 138"), std::string::npos) << build.output;
    }
  }
}

// Compiles the station's sources that act on the feature switches with the
// reference configuration changed by `changes` (lines after it).
ToolRun compile_station_with(const std::string& name, const std::string& changes) {
  // Unlike compile_config, this leaves the reference lines alone and appends to them, so `changes`
  // can hold several directives. A key must be undefined before it is defined again.
  const std::string src = VELMORA_SOURCE_DIR;
  const std::string dir = ::testing::TempDir() + "velmora_variant_" + name;
  run_tool("mkdir -p " + dir);
  // The reference file is included by its full path; by its bare name the include would find the
  // generated station_config.h in this same directory.
  std::ofstream(dir + "/variant.h") << "#include \"" << src << "/include/station_config.h\"\n" << changes;
  std::ofstream(dir + "/station_config.h") << "#pragma once\n#include \"" << dir
                                           << "/variant.h\"\n#include \"station_config_check.h\"\n";
  ToolRun all{0, ""};
  for (const char* file : {"/src/main.cpp", "/src/wx_handler.cpp"}) {
    // With -Werror, a variable or function left unused when a feature is switched off fails the
    // build, not just code that no longer compiles. The generated directory leads the include
    // paths so that its configuration is found before the tree's.
    const ToolRun build = run_tool(std::string(VELMORA_CXX) + " -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I" +
                                   dir + " -I" + src + "/include -I" + src + "/system/include -I" + src +
                                   "/platform/stm32f100/include -I" + src + "/platform/host/include " + src + file);
    // Keeps the first failure: if main.cpp fails and wx_handler.cpp passes, the result is still
    // main.cpp's status. Both files are compiled in any case, and the output of both is collected.
    all.status = all.status != 0 ? all.status : build.status;
    all.output += build.output;
  }
  return all;
}

// The Davis link bound to either port: the start-up and main loop build with
// it (a console on the sensor bus takes the place of the Modbus master).
TEST(StationConfigDavis, MainBuildsWithTheConsoleOnEitherPort) {
  // The port's name serves twice, as the macro's value and as the variant's directory name. Modbus
  // is undefined for both ports, though only the sensor bus has to be free of it.
  for (const std::string port : {"DAVIS_PORT_HOST", "DAVIS_PORT_SENSOR_BUS"}) {
    const ToolRun build =
        compile_station_with(port, "#undef _DAVIS_PORT\n#define _DAVIS_PORT " + port + "\n#undef _MODBUS_RTU\n");
    EXPECT_EQ(build.status, 0) << port << "\n" << build.output;
  }
}

// A station without the pulse anemometer and vane, and one without any wind
// sensor.
TEST(StationConfigWind, BuildsWithoutTheAnalogAnemometer) {
  for (const std::string changes : {"#undef _ANEMOMETER_ANALOGUE\n", "#undef _ANEMOMETER_ANALOGUE\n#undef _MODBUS_RTU\n"}) {
    // The length tells the variants apart: the first string has 28 characters and gives
    // "modbus_wind", the second has 47 and gives "no_wind". A changed or added string must still
    // fall on the right side of 30, or two variants share a directory.
    const ToolRun build = compile_station_with(changes.size() > 30 ? "no_wind" : "modbus_wind", changes);
    EXPECT_EQ(build.status, 0) << changes << build.output;
  }
}

}  // namespace
