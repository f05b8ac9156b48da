#include "tools/station_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/kiss_host.h"
#include "devices/radio_tx.h"
#include "devices/station_devices.h"
#include "formats/tnc2.h"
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
  if (!options.kiss_in.empty()) {
    std::vector<uint8_t> stream;
    if (!read_file(options.kiss_in, stream)) {
      return false;
    }
    s.kiss_frames = kiss_split_stream(stream);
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
