// Transmit-side radio model.
#include "devices/radio_tx.h"

#include <array>
#include <cmath>

#include "aprs/crc.h"
#include "board_pins.h"
#include "vm/board.h"
#include "vm/dac.h"

namespace sim {

namespace {
constexpr const board_pin_t& PTT = board_pin(BOARD_PTT);
constexpr int SAMPLES_PER_BIT = 8;
constexpr vm::cycles_t CYCLES_PER_SAMPLE = vm::CORE_HZ / RADIO_TX_SAMPLE_RATE;
// The generator's phase steps per sample: 1200 Hz and 2193.75 Hz.
constexpr uint32_t PHASE_STEPS = 512;
constexpr uint32_t MARK_STEP = 64;
constexpr uint32_t SPACE_STEP = 117;
}  // namespace

RadioTx::RadioTx()
    : ptt_(vm::board().gpio(PTT.port).on_change([this](int pin, bool level, vm::cycles_t at) {
        const bool keyed = level == (PTT.active == BOARD_ACTIVE_HIGH);
        if (pin != PTT.pin || keyed == keyed_) {
          return;
        }
        keyed_ = keyed;
        signal_listeners_.notify(keyed, vm::dac().output(), at);
        if (keyed) {
          bursts_.push_back(TxBurst{at, vm::NEVER, {}});
        } else if (!bursts_.empty()) {
          bursts_.back().released_at = at;
          burst_listeners_.notify(bursts_.back());
        }
      })),
      audio_(vm::dac().on_output([this](uint16_t code, vm::cycles_t at) {
        if (keyed_ && !bursts_.empty()) {
          bursts_.back().samples.push_back(static_cast<uint8_t>(code >> 4));
          signal_listeners_.notify(true, code, at);
        }
      })) {}

std::vector<AirFrame> RadioTx::frames() const {
  std::vector<AirFrame> all;
  for (const TxBurst& b : bursts_) {
    for (AirFrame& f : radio_tx_decode(b)) {
      all.push_back(std::move(f));
    }
  }
  return all;
}

std::vector<bool> radio_tx_line_bits(const TxBurst& burst) {
  // The ideal output level at each phase step, worked out once: bursts of
  // a long run hold millions of samples.
  static const std::array<double, PHASE_STEPS> level = [] {
    std::array<double, PHASE_STEPS> l{};
    for (uint32_t p = 0; p < PHASE_STEPS; ++p) {
      l[p] = 128.0 + 127.5 * std::sin(2.0 * M_PI * p / PHASE_STEPS);
    }
    return l;
  }();
  std::vector<bool> bits;
  // Coherent detection: the phase runs on across bits, so each bit is the
  // tone whose continuation of the phase fits its eight samples best.
  uint32_t phase = 0;
  const auto misfit = [&](size_t first, uint32_t step) {
    double err = 0;
    for (int n = 1; n <= SAMPLES_PER_BIT; ++n) {
      const double d = burst.samples[first + n - 1] - level[(phase + n * step) % PHASE_STEPS];
      err += d * d;
    }
    return err;
  };
  bool prev_mark = true;  // the generator starts on the mark tone
  for (size_t first = 0; first + SAMPLES_PER_BIT <= burst.samples.size(); first += SAMPLES_PER_BIT) {
    const bool mark = misfit(first, MARK_STEP) < misfit(first, SPACE_STEP);
    phase = (phase + SAMPLES_PER_BIT * (mark ? MARK_STEP : SPACE_STEP)) % PHASE_STEPS;
    bits.push_back(mark == prev_mark);  // NRZI
    prev_mark = mark;
  }
  return bits;
}

std::vector<AirFrame> radio_tx_decode(const TxBurst& burst) {
  std::vector<AirFrame> frames;
  uint8_t raw = 0;  // last eight line bits, newest in bit 7
  int ones = 0;
  bool zero_was_stuffing = false;
  bool in_frame = false;
  std::vector<bool> bits;  // destuffed bits since the last flag
  const std::vector<bool> line = radio_tx_line_bits(burst);
  for (size_t at = 0; at < line.size(); ++at) {
    const bool bit = line[at];
    raw = static_cast<uint8_t>((raw >> 1) | (bit ? 0x80 : 0));

    if (raw == 0x7E) {  // a flag, found on the line bits as receivers do
      // Its six ones and, unless it was taken for stuffing, its leading zero
      // are in `bits`.
      const size_t flag_bits = zero_was_stuffing ? 6 : 7;
      if (in_frame && bits.size() >= flag_bits && (bits.size() - flag_bits) % 8 == 0) {
        std::vector<uint8_t> bytes((bits.size() - flag_bits) / 8);
        for (size_t k = 0; k < bytes.size() * 8; ++k) {
          bytes[k / 8] = static_cast<uint8_t>(bytes[k / 8] | (bits[k] ? 1u << (k % 8) : 0u));
        }
        uint16_t crc = CRC_CCITT_INIT;
        for (uint8_t b : bytes) {
          crc = updcrc_ccitt(b, crc);
        }
        if (bytes.size() >= 3 && crc == 0xF0B8) {
          bytes.resize(bytes.size() - 2);
          const vm::cycles_t end = burst.keyed_at + (at + 1) * SAMPLES_PER_BIT * CYCLES_PER_SAMPLE;
          frames.push_back(AirFrame{burst.keyed_at, bytes, end});
        }
      }
      in_frame = true;
      bits.clear();
      ones = 0;
      continue;
    }
    if (bit) {
      if (++ones > 6) {
        in_frame = false;  // abort
      }
      bits.push_back(true);
      continue;
    }
    zero_was_stuffing = ones == 5;
    ones = 0;
    if (!zero_was_stuffing) {
      bits.push_back(false);
    }
  }
  return frames;
}

namespace {
void put_u32(std::FILE* f, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void put_u16(std::FILE* f, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void put_sample(std::FILE* f, int v) { put_u16(f, static_cast<uint16_t>(static_cast<int16_t>(v))); }

constexpr uint32_t WAV_HEADER_BYTES = 44;

void write_header(std::FILE* f, uint32_t data_bytes) {
  std::fwrite("RIFF", 1, 4, f);
  put_u32(f, 36 + data_bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put_u32(f, 16);
  put_u16(f, 1);  // PCM
  put_u16(f, 1);  // mono
  put_u32(f, RADIO_TX_SAMPLE_RATE);
  put_u32(f, RADIO_TX_SAMPLE_RATE * 2);
  put_u16(f, 2);
  put_u16(f, 16);
  std::fwrite("data", 1, 4, f);
  put_u32(f, data_bytes);
}
}  // namespace

bool WavWriter::open(const std::string& path) {
  f_ = std::fopen(path.c_str(), "wb");
  if (f_ == nullptr) {
    return false;
  }
  write_header(f_, 0);
  std::fflush(f_);
  return true;
}

void WavWriter::append(const TxBurst& burst) {
  if (f_ == nullptr) {
    return;
  }
  std::fseek(f_, 0, SEEK_END);  // other boots may have written meanwhile
  for (uint32_t i = 0; i < RADIO_TX_GAP_SAMPLES; ++i) {
    put_sample(f_, 0);
  }
  for (uint8_t s : burst.samples) {
    put_sample(f_, (s - 128) * RADIO_TX_WAV_SCALE);
  }
  std::fflush(f_);
}

void WavWriter::close() {
  if (f_ == nullptr) {
    return;
  }
  std::fseek(f_, 0, SEEK_END);
  const long size = std::ftell(f_);
  // Trailing silence lets a decoder finish the last frame.
  for (uint32_t i = 0; i < RADIO_TX_GAP_SAMPLES; ++i) {
    put_sample(f_, 0);
  }
  const uint32_t data = static_cast<uint32_t>(size) + RADIO_TX_GAP_SAMPLES * 2 - WAV_HEADER_BYTES;
  std::fseek(f_, 0, SEEK_SET);
  write_header(f_, data);
  std::fclose(f_);
  f_ = nullptr;
}

}  // namespace sim
