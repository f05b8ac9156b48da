#include "tools/station_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "aprs/ax25.h"
#include "devices/audio_level.h"
#include "devices/kiss_host.h"
#include "devices/radio_tx.h"
#include "devices/station_devices.h"
#include "formats/tnc2.h"
#include "main.h"
#include "vm/vm.h"

namespace sim {
namespace {

struct StationIo {
  StationIoOptions options;
  std::vector<std::vector<uint8_t>> kiss_frames;  // pieces of the --kiss-in stream
  size_t* kiss_sent = nullptr;                    // shared across boots
  int kiss_out = -1;  // shared file offset: each boot appends
  WavWriter wav;
  bool wav_open = false;
  KissHost* host = nullptr;  // of the current boot
  RadioTx* radio = nullptr;
  std::vector<vm::Subscription> listening;
};

StationIo& io() {
  static StationIo* state = new StationIo();  // used until the process exits
  return *state;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "velmora-sim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  uint8_t block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (!ok) {
    std::fprintf(stderr, "velmora-sim: cannot read %s\n", path.c_str());
  }
  return ok;
}

constexpr uint8_t FEND = 0xC0;

// The frames of a --kiss-in file: raw KISS when it holds a FEND, else one
// TNC2 monitor line each (blank lines and # comments skipped).
bool read_frames(const std::string& path, std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) {
    return false;
  }
  if (std::find(bytes.begin(), bytes.end(), FEND) != bytes.end()) {
    frames = kiss_split_stream(bytes);
    KissDeframer deframer;
    KissFrame frame;
    bool whole = false;
    for (const uint8_t b : bytes) {
      whole = deframer.push(b, 0, frame) || whole;
    }
    if (!whole) {
      std::fprintf(stderr, "velmora-sim: %s: no whole KISS frame (FEND, type byte, data, FEND)\n", path.c_str());
      return false;
    }
    return true;
  }
  const std::string text(bytes.begin(), bytes.end());
  size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::vector<uint8_t> frame;
    std::string error;
    if (!tnc2_parse(line, frame, error)) {
      std::fprintf(stderr, "velmora-sim: %s:%d: %s\n", path.c_str(), number, error.c_str());
      return false;
    }
    frames.push_back(kiss_wrap(frame));
  }
  if (frames.empty()) {
    std::fprintf(stderr, "velmora-sim: %s: no frame (raw KISS, or TNC2 lines SRC>DST,PATH:info)\n", path.c_str());
    return false;
  }
  return true;
}

// The frames the station's receiver decodes, each with the audio level it
// was heard at: the link layer's mailbox looked at every millisecond, and
// the count of frames the main loop took from it, which may be taken and
// refilled between two looks.
class HeardFrames : public vm::Clocked {
 public:
  explicit HeardFrames(const AudioLevelMeter& meter) : meter_(meter), handled_(rx10m) { schedule(vm::now()); }
  void on_due(vm::cycles_t at) override {
    const uint16_t handled = rx10m;
    // The scheduler clears the ten-minute count.
    unsigned taken = handled >= handled_ ? handled - handled_ : handled;
    handled_ = handled;
    if (shown_waiting_ && taken > 0) {
      --taken;
      shown_waiting_ = false;
    }
    for (; taken > 0; --taken) {
      show(at);
    }
    if (ax25_new_msg_rx_flag == 1 && !shown_waiting_) {
      show(at);
      shown_waiting_ = true;
    }
    schedule(at + vm::ms(1));
  }

 private:
  void show(vm::cycles_t at) {
    const AudioLevel level = meter_.level(at - std::min(at, frame_air_time(ax25_rxed_frame) + vm::ms(1)), at);
    std::printf("%10.3f s  heard: %s  %s\n", vm::to_seconds(at), audio_level_text(level).c_str(),
                tnc2_format(ax25_rxed_frame).c_str());
  }
  const AudioLevelMeter& meter_;
  uint16_t handled_;
  bool shown_waiting_ = false;
};

void print_host_frame(const KissFrame& frame) {
  std::string text;
  if ((frame.command & 0x0F) == 0) {
    text = tnc2_format_frame(frame.data.data(), frame.data.size());
  }
  if (text.empty()) {
    char line[64];
    std::snprintf(line, sizeof line, "<KISS command 0x%02X, %zu bytes>", frame.command, frame.data.size());
    text = line;
  }
  std::printf("%10.3f s  host: %s\n", vm::to_seconds(frame.at), text.c_str());
}

void on_burst(const TxBurst& burst) {
  StationIo& s = io();
  if (s.options.monitor) {
    for (const AirFrame& f : radio_tx_decode(burst)) {
      // Stamped when the transmitter lets go, so that the monitor reads in time order.
      std::printf("%10.3f s  air: %s\n", vm::to_seconds(burst.released_at),
                  tnc2_format_frame(f.bytes.data(), f.bytes.size()).c_str());
    }
  }
  s.wav.append(burst);
}

}  // namespace

bool station_io_open(const StationIoOptions& options) {
  StationIo& s = io();
  s.options = options;
  if (!options.kiss_in.empty() && !read_frames(options.kiss_in, s.kiss_frames)) {
    return false;
  }
  void* shared = mmap(nullptr, sizeof(size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::perror("velmora-sim: mmap");
    return false;
  }
  s.kiss_sent = static_cast<size_t*>(shared);
  if (!options.kiss_out.empty()) {
    s.kiss_out = ::open(options.kiss_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (s.kiss_out < 0) {
      std::fprintf(stderr, "velmora-sim: cannot create %s: %s\n", options.kiss_out.c_str(), std::strerror(errno));
      return false;
    }
  }
  if (!options.audio_out.empty()) {
    if (!s.wav.open(options.audio_out)) {
      std::fprintf(stderr, "velmora-sim: cannot create %s: %s\n", options.audio_out.c_str(), std::strerror(errno));
      return false;
    }
    s.wav_open = true;
  }
  return true;
}

void station_io_boot(StationDevices& devices) {
  StationIo& s = io();
  s.radio = &devices.radio_tx();
  s.host = &devices.host();
  if (s.wav_open || s.options.monitor) {
    s.listening.push_back(s.radio->on_burst(on_burst));
  }
  // A frame handed to the line in an earlier boot is not sent again.
  for (size_t i = *s.kiss_sent; i < s.kiss_frames.size(); ++i) {
    s.host->send(s.kiss_frames[i]);
  }
  s.listening.push_back(s.host->on_sent([](const std::vector<uint8_t>&) { ++*io().kiss_sent; }));
  if (s.options.monitor) {
    s.listening.push_back(s.host->on_frame(print_host_frame));
    if (s.options.radio_meter != nullptr) {
      static HeardFrames heard(*s.options.radio_meter);  // lasts as long as the boot's process
    }
  }
}

void station_io_end() {
  StationIo& s = io();
  if ((s.wav_open || s.options.monitor) && s.radio != nullptr && s.radio->keyed()) {
    // A transmission cut short by a reset or the end of the run is kept as far as it went.
    TxBurst cut = s.radio->bursts().back();
    cut.released_at = vm::now();
    on_burst(cut);
  }
  if (s.kiss_out >= 0 && s.host != nullptr) {
    const std::vector<uint8_t>& bytes = s.host->received_bytes();
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(s.kiss_out, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        std::fprintf(stderr, "velmora-sim: writing %s: %s\n", s.options.kiss_out.c_str(), std::strerror(errno));
        return;
      }
      done += static_cast<size_t>(n);
    }
  }
}

void station_io_close() {
  StationIo& s = io();
  if (s.wav_open) {
    s.wav.close();
    s.wav_open = false;
  }
  if (s.kiss_out >= 0) {
    ::close(s.kiss_out);
    s.kiss_out = -1;
  }
}

}  // namespace sim
