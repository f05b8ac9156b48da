// FX.25 against Dire Wolf, both ways, on the whole station: gen_packets -X
// frames reach the host once each, clean and on noise ladders; the
// station's FX.25 transmissions (velmora-sim-fx25, 32 check bytes) are
// decoded by atest as FX.25, with its corrections when the audio is
// damaged, and, clean, by plain AX.25 decoders; repeats keep the form they
// were heard in (velmora-sim-digi).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "devices/kiss_host.h"
#include "formats/tnc2.h"
#include "formats/wav.h"
#include "station_config.h"
#include "support/ax25_frames.h"
#include "support/monitor.h"
#include "support/run_tool.h"

namespace {

std::string temp(const std::string& name) { return ::testing::TempDir() + "fx25_" + name; }

// What atest prints of the FX.25 blocks it found: the lines of each tag
// matched and each correction.
std::vector<std::string> atest_fx25_lines(const std::string& wav) {
  std::istringstream in(without_colours(run_tool("atest -d x " + wav).output));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("FX.25[", 0) == 0) {
      lines.push_back(line.substr(line.find(": ") + 2));
    }
  }
  return lines;
}

int multimon_frames(const std::string& wav) {
  const std::string out = run_tool("multimon-ng -q -a AFSK1200 -t wav " + wav).output;
  int n = 0;
  for (size_t at = 0; (at = out.find("AFSK1200: fm", at)) != std::string::npos; ++at) {
    ++n;
  }
  return n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// Each transmission of a --audio-out recording (after its 0.25 s of
// silence) loses 20 ms of audio half a second in: the first bytes after the
// tag, in the frame's address field.
std::string with_holes(const std::string& wav) {
  sim::WavData d;
  std::string error;
  EXPECT_TRUE(sim::wav_read(wav, d, error)) << error;
  const size_t quiet = d.rate / 5;
  size_t zeros = 0;
  for (size_t i = 0; i < d.samples.size(); ++i) {
    if (d.samples[i] != 0) {
      if (zeros >= quiet) {
        const size_t from = i + d.rate * 49 / 100;
        for (size_t k = from; k < from + d.rate / 50 && k < d.samples.size(); ++k) {
          d.samples[k] = 0;
        }
      }
      zeros = 0;
    } else {
      ++zeros;
    }
  }
  const std::string out = wav.substr(0, wav.size() - 4) + "_holes.wav";
  std::ofstream f(out, std::ios::binary);
  const auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(d.samples.size() * 2);
  f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(d.rate),
      u32(d.rate * 2), u16(2), u16(16), f.write("data", 4), u32(bytes);
  f.write(reinterpret_cast<const char*>(d.samples.data()), bytes);
  return out;
}

// Host frames of 21, 107 and 197 bytes: the three sizes of block with 32
// check bytes; and one of 257 bytes, too long for any, which goes plain.
std::vector<std::vector<uint8_t>> host_frames() {
  std::vector<std::vector<uint8_t>> frames;
  for (const size_t info : {5, 91, 181, 241}) {
    std::vector<uint8_t> text(info, static_cast<uint8_t>('a' + info % 26));
    text[0] = '>';
    frames.push_back(ax25_frame("QX4AB", "APRS", text));
  }
  return frames;
}

class Fx25Station : public ::testing::Test {
 protected:
  // velmora-sim-fx25 sends the host frames; its transmissions go to `air`.
  void transmit(const std::string& air) {
    const std::string kiss = temp("in.kiss");
    std::ofstream f(kiss, std::ios::binary);
    for (const std::vector<uint8_t>& frame : host_frames()) {
      const std::vector<uint8_t> k = sim::kiss_wrap(frame);
      f.write(reinterpret_cast<const char*>(k.data()), static_cast<std::streamsize>(k.size()));
    }
    f.close();
    const ToolRun run =
        run_tool(host_tool("velmora-sim-fx25") + " --minutes 0.25 --no-pins --kiss-in " + kiss + " --audio-out " + air);
    ASSERT_EQ(run.status, 0) << run.output;
  }
};

TEST_F(Fx25Station, TransmissionsAreFx25ForAtestAndPlainForOthers) {
  const std::string air = temp("air.wav");
  transmit(air);
  // One block for each frame that fits one, in the smallest that holds it.
  EXPECT_EQ(atest_fx25_lines(air),
            (std::vector<std::string>{
                "Matched correlation tag 0x08 with 0 bit errors.  Expecting 32 data & 32 check bytes.",
                "FEC complete with no errors.",
                "Matched correlation tag 0x06 with 0 bit errors.  Expecting 128 data & 32 check bytes.",
                "FEC complete with no errors.",
                "Matched correlation tag 0x05 with 0 bit errors.  Expecting 223 data & 32 check bytes.",
                "FEC complete with no errors.",
            }));
  EXPECT_EQ(atest_frames(air), host_frames());
  // Receivers that know nothing of FX.25 find the frame inside.
  EXPECT_EQ(multimon_frames(air), 4);
  std::string expected;
  for (const std::vector<uint8_t>& f : host_frames()) {
    expected += sim::tnc2_format_frame(f.data(), f.size()) + "\n";
  }
  EXPECT_EQ(run_tool(host_tool("velmora-decode") + " --demod correlator " + air, Stderr::LeftOut).output, expected);
}

// 20 ms of each transmission lost in the frame's first bytes: atest mends
// the four bytes of each block, the plain decoder hears nothing, and the
// station's own receiver corrects them as atest does.
TEST_F(Fx25Station, DamagedBlocksAreCorrectedByAtestAndTheStation) {
  const std::string air = temp("air_for_holes.wav");
  transmit(air);
  const std::string holed = with_holes(air);
  const std::vector<std::string> fx25 = atest_fx25_lines(holed);
  int fixed = 0;
  for (const std::string& line : fx25) {
    fixed += line.rfind("FEC complete, fixed  4 errors", 0) == 0;
  }
  EXPECT_EQ(fixed, 3) << ::testing::PrintToString(fx25);
  std::vector<std::vector<uint8_t>> fits = host_frames();
  fits.pop_back();  // the plain one is lost
  EXPECT_EQ(atest_frames(holed), fits);
  EXPECT_EQ(multimon_frames(holed), 0);
  std::string expected;
  for (const std::vector<uint8_t>& f : fits) {
    expected += sim::tnc2_format_frame(f.data(), f.size()) + "\n";
  }
  EXPECT_EQ(run_tool(host_tool("velmora-decode") + " " + holed, Stderr::LeftOut).output, expected);
}

// Own reports: the telemetry definitions and the status five minutes after
// start-up, each an FX.25 block.
TEST_F(Fx25Station, OwnReportsGoAsFx25) {
  const std::string air = temp("reports.wav");
  const ToolRun run =
      run_tool(host_tool("velmora-sim-fx25") + " --minutes 5.2 --no-pins --monitor --audio-out " + air);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> on_air = monitor_lines(run.output, "air:");
  ASSERT_EQ(on_air.size(), 4u) << run.output;
  int tags = 0;
  for (const std::string& line : atest_fx25_lines(air)) {
    tags += line.rfind("Matched correlation tag", 0) == 0 && line.find("32 check bytes") != std::string::npos;
  }
  EXPECT_EQ(tags, 4);
  const std::vector<std::string> heard = lines_of(run_tool("atest " + air).output);
  for (const std::string& sent : on_air) {
    EXPECT_NE(std::find_if(heard.begin(), heard.end(),
                           [&](const std::string& l) { return l.find(sent.substr(0, 40)) != std::string::npos; }),
              heard.end())
        << sent;
  }
}

// gen_packets' blocks of every check-byte count, short and long, and a
// frame too long for the largest block of 64 check bytes (which
// gen_packets sends plain): the host gets each frame once.
TEST(Fx25Receive, GeneratedBlocksReachTheHostOnce) {
  const std::string text = "QX1A>APRS:>short\nN0CALL-5>APRS,WIDE1-1:>" + std::string(100, 'm') +
                           "\nQX9Z-9>APDW17,WIDE1-1,WIDE2-1:>" + std::string(180, 'L') + "\n";
  for (const char* check : {"16", "32", "64"}) {
    const std::string wav = gen_packets_wav(std::string("fx25_rx_") + check, text, std::string("-X ") + check);
    const ToolRun run = run_tool(host_tool("velmora-sim") + " --minutes 0.4 --no-pins --monitor --audio-in " + wav);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> host = monitor_lines(run.output, "host:");
    ASSERT_FALSE(host.empty());
    host.erase(host.begin());  // the own position at start-up
    EXPECT_EQ(host, (std::vector<std::string>{"QX1A>APRS:>short<0x0a>",
                                              "N0CALL-5>APRS,WIDE1-1:>" + std::string(100, 'm') + "<0x0a>",
                                              "QX9Z-9>APDW17,WIDE1-1,WIDE2-1:>" + std::string(180, 'L') + "<0x0a>"}))
        << check << " check bytes";
  }
}

// Dire Wolf's noise ladder sent as FX.25: each frame heard once, nothing that
// was not sent, and at least a floor a few frames below what the station
// decodes (81, 85 and 95 of 100; 80 of the same ladder as plain AX.25).
struct Fx25Ladder {
  const char* name;
  const char* gen_options;
  size_t floor;
};

class Fx25Ladders : public ::testing::TestWithParam<Fx25Ladder> {};

TEST_P(Fx25Ladders, KeepTheirFloorAndHearOnlyWhatWasSent) {
  const Fx25Ladder c = GetParam();
  const std::string wav = temp(std::string("ladder_") + c.name + ".wav");
  ASSERT_EQ(run_tool(std::string("gen_packets -n 100 ") + c.gen_options + " -o " + wav).status, 0);
  const std::vector<std::string> got = lines_of(run_tool(host_tool("velmora-decode") + " " + wav, Stderr::LeftOut).output);
  const std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  EXPECT_GE(distinct.size(), c.floor);
  for (const std::string& line : got) {
    EXPECT_EQ(line.rfind("WB2OSZ-15>TEST:,The quick brown fox jumps over the lazy dog!  0", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 8), " of 0100") << line;
  }
}

INSTANTIATE_TEST_SUITE_P(CheckBytes, Fx25Ladders,
                         ::testing::Values(Fx25Ladder{"fx25_16", "-X 16", 78}, Fx25Ladder{"fx25_32", "-X 32", 82},
                                           Fx25Ladder{"fx25_64", "-X 64", 90}),
                         [](const ::testing::TestParamInfo<Fx25Ladder>& p) { return std::string(p.param.name); });

// The digipeater repeats an FX.25 frame as FX.25 with the check bytes it
// came with, a plain one plain, whatever the station sends of its own.
TEST(Fx25Digi, RepeatsKeepTheFormTheyWereHeardIn) {
  struct Case {
    const char* options;
    const char* expect;  // what atest says of the block, empty: no block
  };
  for (const Case& c : {Case{"-X 16", "& 16 check bytes."}, Case{"-X 64", "& 64 check bytes."}, Case{"", ""}}) {
    const std::string in = gen_packets_wav("fx25_digi_in", "N0CALL-5>APRS,WIDE1-1,WIDE2-2:>hello digi\n", c.options);
    const std::string out = temp("digi_out.wav");
    const ToolRun sim =
        run_tool(host_tool("velmora-sim-digi") + " --minutes 0.15 --no-pins --audio-in " + in + " --audio-out " + out);
    ASSERT_EQ(sim.status, 0) << sim.output;
    const std::vector<std::string> fx25 = atest_fx25_lines(out);
    if (c.expect[0] == '\0') {
      EXPECT_TRUE(fx25.empty()) << ::testing::PrintToString(fx25);
    } else {
      ASSERT_FALSE(fx25.empty()) << c.options;
      EXPECT_NE(fx25[0].find(c.expect), std::string::npos) << fx25[0];
    }
    const std::string text = run_tool("atest " + out).output;
    EXPECT_NE(text.find("N0CALL-5>APRS," _CALL "-10,WIDE1*,WIDE2-2:>hello digi"), std::string::npos) << text;
  }
}

}  // namespace
