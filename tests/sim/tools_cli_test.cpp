// The conventions every owner tool and every script of tools/ keeps: --help
// exits 0 and names the tool, --version tells the version and the station,
// wrong input ends with a clear message and a non-zero exit, and SIGINT or
// SIGTERM ends a run cleanly, its files complete and its summary printed.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "station_config.h"
#include "support/run_tool.h"
#include "support/subprocess.h"

namespace {

// Runs the programs and scripts as child processes and judges them by exit status, printed text
// and the files they leave. One list of tools feeds the help and version checks, and a table of
// commands covers refused input. The signal tests start a run long enough to be interrupted, let
// it get under way, send the signal, and only then read the output and files, because those are
// complete once the process has exited.
const std::string TOOLS = std::string(VELMORA_SOURCE_DIR) + "/tools/";

struct Tool {
  std::string name;  // as it calls itself
  std::string path;
};

// The name must be exactly what the tool prints, since the usage and version checks search for it:
// programs go by their bare name, scripts with "tools/" in front. A tool missing here is checked
// by neither test.
std::vector<Tool> every_tool() {
  std::vector<Tool> tools;
  for (const char* t :
       {"velmora-sim", "velmora-sim-digi", "velmora-decode", "velmora-soak", "velmora-carrier", "velmora-net"}) {
    tools.push_back({t, host_tool(t)});
  }
  for (const char* s : {"build", "test", "compile", "configure", "install-deps", "soak", "config-check", "bench-rx",
                        "bench-sim", "fuzz", "isr-cycles", "memory_report.py", "velmora.py"}) {
    tools.push_back({std::string("tools/") + s, TOOLS + s});
  }
  return tools;
}

TEST(ToolConventions, HelpExitsZeroAndNamesTheTool) {
  for (const Tool& t : every_tool()) {
    const ToolRun run = run_tool(t.path + " --help");
    EXPECT_EQ(run.status, 0) << t.name << "\n" << run.output;
    EXPECT_NE(run.output.find("usage: " + t.name), std::string::npos) << t.name << "\n" << run.output;
  }
}

TEST(ToolConventions, VersionNamesTheVersion) {
  for (const Tool& t : every_tool()) {
    const ToolRun run = run_tool(t.path + " --version");
    EXPECT_EQ(run.status, 0) << t.name << "\n" << run.output;
    // Searching backwards from position 0 can match only at the very start, so nothing may be
    // printed before the version.
    EXPECT_EQ(run.output.rfind(t.name + " (velmora) ", 0), 0u) << t.name << "\n" << run.output;
  }
  // The tools are built for a station and name it (the digipeater build's
  // with its SSID).
  for (const char* t :
       {"velmora-sim", "velmora-sim-digi", "velmora-decode", "velmora-soak", "velmora-carrier", "velmora-net"}) {
    const ToolRun run = run_tool(host_tool(t) + " --version");
    // _CALL is joined to the literal by the preprocessor, so it has to be a string literal itself.
    // Nothing is matched after the call, which leaves room for an SSID.
    const size_t station = run.output.find("\nstation " _CALL);
    EXPECT_NE(station, std::string::npos) << run.output;
    // The search starts at the station line, so the same words earlier in the output do not count.
    EXPECT_NE(run.output.find(", configuration /", station), std::string::npos) << run.output;
  }
}

struct Wrong {
  // Serves as the test's name and as part of its folder's name, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  std::string command;
  int status;
  // A fragment to be found anywhere in the output; the status, by contrast, must match exactly.
  const char* message;
};

class WrongInput : public ::testing::TestWithParam<Wrong> {};

TEST_P(WrongInput, EndsWithAMessageAndANonZeroStatus) {
  const Wrong& w = GetParam();
  // A folder per case: the cases run at the same time.
  const std::string dir = ::testing::TempDir() + "velmora_cli_" + w.name + "/";
  ASSERT_EQ(run_tool("mkdir -p " + dir).status, 0);
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // command runs.
  std::ofstream(dir + "velmora_cli_text.txt") << "hello, this is not a frame\n";
  std::ofstream(dir + "velmora_cli_inf.csv") << "0,5,1013,50\n60,inf,1013,50\n";
  // The command runs inside the case's folder, which lets the table use bare file names and makes
  // the "nothere" files missing.
  const ToolRun run = run_tool("cd " + dir + " && " + w.command);
  EXPECT_EQ(run.status, w.status) << w.command << "\n" << run.output;
  EXPECT_NE(run.output.find(w.message), std::string::npos) << w.command << "\n" << run.output;
}

const std::string SIM = host_tool("velmora-sim");
const std::string DECODE = host_tool("velmora-decode");

// Some values are well-formed numbers and must still be refused, such as nan minutes, a gain of 0
// and 0 hours. The sensor cases also ask for only 0.01 minutes, 0.6 s, so a fault wrongly accepted
// would not start a long run.
INSTANTIATE_TEST_SUITE_P(
    Tools, WrongInput,
    ::testing::Values(
        Wrong{"SimMinutesNotANumber", SIM + " --minutes abc", 2, "velmora-sim: bad value for --minutes: abc"},
        Wrong{"SimMinutesNan", SIM + " --minutes nan", 2, "bad value for --minutes: nan"},
        Wrong{"SimUnknownOption", SIM + " --frobnicate", 2, "velmora-sim: unknown option --frobnicate"},
        Wrong{"SimValueMissing", SIM + " --minutes", 2, "velmora-sim: --minutes needs a value"},
        Wrong{"SimUnknownSensor", SIM + " --minutes 0.01 --sensor-fault foo=absent@1", 2,
              "--sensor-fault: no sensor foo"},
        Wrong{"SimUnknownFailure", SIM + " --minutes 0.01 --sensor-fault dht22=melted@1", 2,
              "--sensor-fault: dht22 has no failure melted"},
        Wrong{"SimWeatherFileMissing", SIM + " --weather nothere.csv", 2, "velmora-sim: cannot read nothere.csv"},
        Wrong{"SimWeatherInfinite", SIM + " --weather velmora_cli_inf.csv", 2, "velmora_cli_inf.csv:2: celsius"},
        Wrong{"SimKissInText", SIM + " --kiss-in velmora_cli_text.txt", 1,
              "velmora_cli_text.txt:1: not a monitor line SRC>DST,PATH:info"},
        Wrong{"SimAudioInMissing", SIM + " --audio-in nothere.wav", 1, "cannot open nothere.wav"},
        Wrong{"SimLiveLinkNotRealtime", SIM + " --kiss-pty", 2, "needs --realtime"},
        Wrong{"SimAudioAtWithoutAudio", SIM + " --audio-at 5", 2, "--audio-at needs --audio-in"},
        Wrong{"DecodeNoFile", DECODE, 2, "velmora-decode: no WAV file given"},
        Wrong{"DecodeGainZero", DECODE + " --gain 0 x.wav", 2, "velmora-decode: bad value for --gain: 0"},
        Wrong{"DecodeNotAWav", DECODE + " velmora_cli_text.txt", 1, "not a RIFF WAVE file"},
        Wrong{"SoakHoursZero", host_tool("velmora-soak") + " --hours 0", 2, "velmora-soak: bad value for --hours"},
        Wrong{"SoakBothLogs", host_tool("velmora-soak") + " --log a --check-log b", 2, "do not go together"},
        Wrong{"CompileUnknownArgument", TOOLS + "compile --frobnicate", 2, "tools/compile: unknown argument"},
        Wrong{"ConfigureUnknownKind", TOOLS + "configure boat x", 2, "tools/configure: unknown kind of build"},
        Wrong{"ConfigCheckNoFile", TOOLS + "config-check nothere.h", 2, "no such station configuration"},
        Wrong{"SoakScriptNoBuild", TOOLS + "soak --build nothere", 2, "nothere/velmora-soak is missing"},
        Wrong{"IsrCyclesNoImage", TOOLS + "isr-cycles --elf nothere.elf", 1, "no image at nothere.elf"},
        Wrong{"BenchSimNoTime", TOOLS + "bench-sim --minutes 0", 2, "--minutes must be positive"},
        Wrong{"FuzzNoHarness", TOOLS + "fuzz nothere", 1, "no harness nothere"},
        Wrong{"CarrierSecondsNotANumber", host_tool("velmora-carrier") + " --seconds many", 2,
              "velmora-carrier: bad value for --seconds: many"}),
    [](const auto& p) { return std::string(p.param.name); });

// A run stopped by a signal: the transmitted audio's WAV file is whole (its
// header counts every sample written), the summary is printed, and the exit
// status tells the signal.
class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheRunCleanly) {
  const int sig = GetParam();
  const std::string dir = ::testing::TempDir();
  // Each signal gets its own files, so the two cases can run at the same time without overwriting
  // each other.
  const std::string name = sig == SIGINT ? "int" : "term";
  const std::string frames = dir + "velmora_stop_" + name + ".txt", wav = dir + "velmora_stop_" + name + ".wav";
  std::ofstream(frames) << "QX4AB>APRS:>on air before the stop\n";
  Subprocess sim({SIM, "--no-pins", "--monitor", "--realtime", "--kiss-in", frames, "--audio-out", wav});
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.wait_for_output("running until stopped", std::chrono::seconds(10))) << sim.output();
  // Waiting for the frame on the air makes sure there is audio to save before the signal arrives.
  ASSERT_TRUE(sim.wait_for_output(" air: QX4AB>APRS:>on air before the stop", std::chrono::seconds(20)))
      << sim.output();
  sim.send_signal(sig);
  // The shell's convention for a death by signal: 130 for SIGINT (2) and 143 for SIGTERM (15).
  EXPECT_EQ(sim.wait_exit(), 128 + sig);
  EXPECT_NE(sim.output().find(std::string("end of run after 1 boot (stopped by ") +
                              (sig == SIGINT ? "SIGINT" : "SIGTERM") + ")"),
            std::string::npos)
      << sim.output();
  std::ifstream in(wav, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The header takes 44 bytes, so this asks for some audio after it. It has to stop the test on
  // failure, because the size fields below are read by index up to byte 43.
  ASSERT_GT(bytes.size(), 44u);
  const auto le32 = [&](size_t at) {
    // The top byte is widened to unsigned first; as a plain int, a value of 128 or more shifted by
    // 24 would not fit.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  };
  // The RIFF size leaves out its own first 8 bytes and the data size the whole header: a file of
  // 1044 bytes must say 1036 and 1000.
  EXPECT_EQ(le32(4), bytes.size() - 8) << "RIFF size";
  EXPECT_EQ(le32(40), bytes.size() - 44) << "data size";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& p) { return std::string(p.param == SIGINT ? "Sigint" : "Sigterm"); });

// velmora-net tells what ran until the signal, its JSON file whole.
TEST(StopSignal, NetTellsWhatRanSoFar) {
  const std::string json = ::testing::TempDir() + "velmora_stop_net.json";
  // A file left by an earlier run could otherwise pass the checks below.
  std::remove(json.c_str());
  Subprocess net({host_tool("velmora-net"), "--topology", std::string(VELMORA_SOURCE_DIR) + "/sim/net/topologies/hidden.net",
                  "--minutes", "600", "--seed", "1", "--json", json});
  ASSERT_TRUE(net.started());
  // No output is awaited here; the pause gives the run time to begin, and 600 minutes are asked
  // for so that it is still going.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  net.send_signal(SIGTERM);
  EXPECT_EQ(net.wait_exit(), 128 + SIGTERM);
  EXPECT_NE(net.output().find(", stopped by SIGTERM at "), std::string::npos) << net.output();
  EXPECT_NE(net.output().find("collisions "), std::string::npos) << net.output();
  std::ifstream in(json);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("\"stopped_by\": \"SIGTERM\""), std::string::npos) << text;
  const std::string end = "]\n}\n";  // the frames' list and the whole object closed
  // The length is compared first, since the subtraction would wrap around on a shorter text.
  EXPECT_TRUE(text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) << text;
}

TEST(StopSignal, SoakStopsWithoutChecking) {
  Subprocess soak({host_tool("velmora-soak"), "--hours", "20"});
  ASSERT_TRUE(soak.started());
  // The opening line shows that the run has begun; the second after it lets some of the 20 hours
  // pass before the signal.
  ASSERT_TRUE(soak.wait_for_output("soak: 20.00 virtual hours", std::chrono::seconds(60))) << soak.output();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  soak.send_signal(SIGTERM);
  EXPECT_EQ(soak.wait_exit(), 128 + SIGTERM);
  EXPECT_NE(soak.output().find("soak stopped by SIGTERM after "), std::string::npos) << soak.output();
}

}  // namespace
