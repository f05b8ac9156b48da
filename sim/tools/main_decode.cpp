// velmora-decode: a WAV recording through the station's own receive path
// (ADC, sampling interrupt, demodulator, AX.25 receiver) on the virtual
// board; one TNC2 line per decoded frame on standard output.
//
// Each build of the tool holds the station with one demodulator; --demod
// NAME runs the build beside it that holds that one (velmora-decode-NAME).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "aprs/afsk_demod.h"
#include "aprs/ax25.h"
#include "fx25/fx25_rx.h"
#include "main.h"
#include "devices/rx_board.h"
#include "devices/sampled_audio.h"
#include "station_config.h"
#include "devices/station_devices.h"
#include "formats/tnc2.h"
#include "formats/wav.h"

namespace {

// Long enough for the last frame's closing flag to pass the receiver.
constexpr vm::cycles_t DECODE_TAIL = vm::ms(100);
// The main loop's view of the mailbox: far more often than frames can come.
constexpr vm::cycles_t DECODE_POLL = vm::ms(1);

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "velmora-decode: %s\nusage: velmora-decode FILE.wav [--gain G] [--demod correlator|balanced]\n",
               why);
  std::exit(2);
}

struct DemodName {
  const char* name;
  afsk_demod_t demod;
};
constexpr DemodName DEMOD_NAMES[] = {{"correlator", AFSK_DEMOD_CORRELATOR}, {"balanced", AFSK_DEMOD_BALANCED}};

// Runs the sibling build that holds `name`'s demodulator with the same
// arguments; returns only when that fails.
void run_demod_build(const std::string& name, char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    return;
  }
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/') + 1);
  const std::string tool = dir + "velmora-decode-" + name;
  execv(tool.c_str(), argv);
  std::fprintf(stderr, "velmora-decode: cannot run %s\n", tool.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  double gain = 1.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--demod") {
      if (i + 1 >= argc) {
        usage("--demod needs a name");
      }
      const std::string name = argv[++i];
      const DemodName* chosen = nullptr;
      for (const DemodName& d : DEMOD_NAMES) {
        chosen = name == d.name ? &d : chosen;
      }
      if (chosen == nullptr) {
        usage(("unknown demodulator " + name).c_str());
      }
      if (chosen->demod != _AFSK_DEMOD) {
        run_demod_build(name, argv);
      }
    } else if (a == "--gain") {
      if (i + 1 >= argc) {
        usage("--gain needs a value");
      }
      char* end = nullptr;
      gain = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(gain > 0)) {
        usage("--gain must be a positive number");
      }
    } else if (path.empty() && !a.empty() && a[0] != '-') {
      path = a;
    } else {
      usage(("unexpected argument " + a).c_str());
    }
  }
  if (path.empty()) {
    usage("no WAV file given");
  }
  sim::WavData wav;
  std::string error;
  if (!sim::wav_read(path, wav, error)) {
    std::fprintf(stderr, "velmora-decode: %s\n", error.c_str());
    return 1;
  }

  sim::SampledAudio source(sim::wav_codes(wav, gain), vm::now());
  sim::StationDevices devices;
  devices.radio_in(&source);
  sim::rx_board_start();

  const vm::cycles_t end = source.end() + DECODE_TAIL;
  while (vm::now() < end) {
    vm::run_for(DECODE_POLL);
    fx25_rx_poll(&main_ax25);
    if (ax25_new_msg_rx_flag == 1) {
      std::printf("%s\n", sim::tnc2_format(ax25_rxed_frame).c_str());
      main_ax25.dcd = false;
      ax25_new_msg_rx_flag = 0;
    }
  }
  return 0;
}
