// velmora-decode: a WAV recording through the station's own receive path
// (ADC, sampling interrupt, demodulator, AX.25 receiver) on the virtual
// board; one TNC2 line per decoded frame on standard output, the audio
// level of each and the count at the end on standard error. The recording
// is read a piece at a time: any length takes the same memory.
//
// Each build of the tool holds the station with one demodulator; --demod
// NAME runs the build beside it that holds that one (velmora-decode-NAME).
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "aprs/afsk_demod.h"
#include "aprs/ax25.h"
#include "devices/audio_level.h"
#include "devices/recorded_audio.h"
#include "devices/rx_board.h"
#include "devices/station_devices.h"
#include "formats/tnc2.h"
#include "formats/wav.h"
#include "main.h"
#include "station_config.h"
#include "tools/cli.h"
#include "vm/runner.h"

namespace {

// Long enough for the last frame's closing flag to pass the receiver.
constexpr vm::cycles_t DECODE_TAIL = vm::ms(100);
// The main loop's view of the mailbox: far more often than frames can come.
constexpr vm::cycles_t DECODE_POLL = vm::ms(1);

const char* const USAGE =
    "usage: velmora-decode FILE.wav [--gain G] [--demod correlator|balanced]\n"
    "Plays a mono 8- or 16-bit PCM recording (any sample rate) into the station's radio\n"
    "input on the virtual board and prints each frame its receiver decodes, in TNC2\n"
    "monitor format, on standard output; on standard error the audio level of each\n"
    "(level 48 (mark 26 / space 22): set the radio's volume for a level near 50) and,\n"
    "at the end, how many frames were decoded.\n"
    "  --gain G     scale the recording (a full-scale sample spans the ADC's range)\n"
    "  --demod      the receive demodulator (default: the configuration's own)\n"
    "  --version    the version and the station's callsign\n";

struct DemodName {
  const char* name;
  afsk_demod_t demod;
};
constexpr DemodName DEMOD_NAMES[] = {{"correlator", AFSK_DEMOD_CORRELATOR}, {"balanced", AFSK_DEMOD_BALANCED}};

// Runs the build beside this program that holds `name`'s demodulator with
// the same arguments; returns only when that fails.
void run_demod_build(const sim::Args& args, const std::string& name, char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    args.fail("cannot find this program's folder");
  }
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/') + 1);
  const std::string tool = dir + "velmora-decode-" + name;
  execv(tool.c_str(), argv);
  std::fprintf(stderr, "velmora-decode: cannot run %s (built with the owner's tools: ./tools/build)\n", tool.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  sim::Args args("velmora-decode", USAGE, argc, argv);
  std::string path;
  double gain = 1.0;
  while (args.next()) {
    if (args.is("--demod")) {
      const std::string name = args.value();
      const DemodName* chosen = nullptr;
      for (const DemodName& d : DEMOD_NAMES) {
        chosen = name == d.name ? &d : chosen;
      }
      if (chosen == nullptr) {
        args.fail("unknown demodulator " + name + " (correlator or balanced)");
      }
      if (chosen->demod != _AFSK_DEMOD) {
        run_demod_build(args, name, argv);
      }
    } else if (args.is("--gain")) {
      gain = args.number(1e-6, 1e6);
    } else if (path.empty() && !args.arg().empty() && args.arg()[0] != '-') {
      path = args.arg();
    } else {
      args.fail("unexpected argument " + args.arg());
    }
  }
  if (path.empty()) {
    args.fail("no WAV file given");
  }
  sim::WavFile file;
  std::string error;
  if (!file.open(path, error)) {
    std::fprintf(stderr, "velmora-decode: %s\n", error.c_str());
    return 1;
  }
  vm::catch_stop_signals();
  const auto wall_start = std::chrono::steady_clock::now();

  vm::cycles_t start = vm::now();
  sim::RecordedAudio recording(file, gain, &start);
  sim::AudioLevelMeter meter(recording);
  sim::StationDevices devices;
  devices.radio_in(&meter);
  sim::rx_board_start();

  sim::Progress progress;
  unsigned frames = 0;
  const vm::cycles_t end = recording.end() + DECODE_TAIL;
  while (vm::now() < end && vm::stop_signal() == 0) {
    vm::run_for(DECODE_POLL);
    main_rx_repair_poll();  // as the main loop does before it looks
    if (ax25_new_msg_rx_flag == 1) {
      const vm::cycles_t heard = vm::now();
      const sim::AudioLevel level = meter.level(heard - std::min(heard, sim::frame_air_time(ax25_rxed_frame)), heard);
      progress.clear();
      std::fprintf(stderr, "%.3f s  %s\n", vm::to_seconds(heard - start), sim::audio_level_text(level).c_str());
      std::printf("%s\n", sim::tnc2_format(ax25_rxed_frame).c_str());
      std::fflush(stdout);  // in order with the level, wherever both go
      ++frames;
      main_ax25.dcd = false;
      ax25_new_msg_rx_flag = 0;
    }
    progress.show(vm::to_seconds(vm::now() - start), file.seconds(), "seconds of audio");
  }
  progress.clear();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  std::fprintf(stderr, "%u frame%s decoded in %.2f seconds (%.1f s of audio%s)\n", frames, frames == 1 ? "" : "s",
               wall, vm::to_seconds(std::min(vm::now(), recording.end()) - start),
               vm::stop_signal() != 0 ? ", stopped" : "");
  if (recording.failed()) {
    std::fprintf(stderr, "velmora-decode: %s: read error, part of the recording was not heard\n", path.c_str());
    return 1;
  }
  return vm::stop_signal() != 0 ? 128 + vm::stop_signal() : 0;
}
