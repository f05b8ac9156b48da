/*
 * Collects the bytes the station transmits into lines and answers each full line through the
 * virtual clock. The transmit callback picks the answer and schedules it; on_due then injects it
 * chunk by chunk and schedules the next chunk. Both share answer_ and next_chunk_, so a new
 * command line drops what is left of the answer before it.
 */
#include "devices/davis_console.h"

namespace sim {
namespace {
// CRC-16/XMODEM bit by bit, as the console computes it.
uint16_t xmodem_crc(const uint8_t* data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    // The byte enters at the top of the register because this CRC shifts out its highest bit
    // first.
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int b = 0; b < 8; ++b) {
      crc = (crc & 0x8000u) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021u) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}
}  // namespace

DavisConsole::DavisConsole(vm::UsartModel& usart)
    : usart_(usart), rx_(usart.on_transmit([this](uint8_t byte, vm::cycles_t at) {
        if (byte == 0 && line_.empty()) {
          return;  // the zero the station sends after RXCHECK's line feed
        }
        line_.push_back(static_cast<char>(byte));
        if (byte != '\n') {
          return;
        }
        commands_.push_back(line_);
        answer_.clear();
        next_chunk_ = 0;
        // One entry per command line, even for silence, so answers_ stays in step with commands_;
        // on_due appends to the last one.
        answers_.emplace_back();
        // A scripted answer comes before everything else, even when silent is set.
        if (!script.empty()) {
          answer_ = std::move(script.front());
          script.pop_front();
        } else if (!silent && line_ == "LPS 2 1\n") {
          std::vector<uint8_t> a{DAVIS_ACK};
          const std::vector<uint8_t> p = loop2_packet();
          a.insert(a.end(), p.begin(), p.end());
          answer_.push_back({TURNAROUND, a});
        } else if (!silent && line_ == "RXCHECK\n") {
          answer_.push_back({TURNAROUND, {rxcheck_text.begin(), rxcheck_text.end()}});
        }
        line_.clear();
        // With no chunks nothing may fall due, since on_due indexes answer_ without checking for
        // an empty one.
        schedule(answer_.empty() ? vm::NEVER : at + answer_.front().after);
      })) {}

std::vector<uint8_t> DavisConsole::loop2_packet() const {
  std::vector<uint8_t> p(LOOP_PACAKET_LN, 0);
  p[0] = 'L';
  p[1] = 'O';
  p[2] = 'O';
  p[4] = 1;  // packet type: LOOP2
  const auto put16 = [&](uint16_t at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(LOOP_BAROMETER_OFFSET, loop.barometer);
  put16(LOOP_INSIDE_TEMPERATURE_OFFSET, loop.inside_temperature);
  put16(LOOP_OUTSIDE_TEMPERATURE_OFFSET, loop.outside_temperature);
  put16(LOOP2_WIND_DIRECTION, loop.wind_direction);
  put16(LOOP2_TEN_MINUTES_AVG_WINDSPEED, loop.wind_speed_10min_average);
  put16(LOOP2_TWO_MINUTES_AVG_WINDSPEED, loop.wind_speed);
  put16(LOOP2_TEN_MINUTES_GUST, loop.wind_gusts_10min);
  p[LOOP_OUTSIDE_HUMIDITY] = loop.outside_humidity;
  put16(LOOP_DAY_RAIN_OFFSET, loop.day_rain);
  p[95] = '\n';
  p[96] = '\r';
  const uint16_t crc = xmodem_crc(p.data(), LOOP2_CRC_OFFSET);
  // The CRC goes high byte first, unlike the low-byte-first fields above. Damaging it flips only
  // its lowest bit.
  p[LOOP2_CRC_OFFSET] = static_cast<uint8_t>(crc >> 8);
  p[LOOP2_CRC_OFFSET + 1] = static_cast<uint8_t>(crc ^ (corrupt_crc ? 1 : 0));
  return p;
}

void DavisConsole::on_due(vm::cycles_t at) {
  const Chunk& c = answer_[next_chunk_++];
  usart_.inject(c.bytes.data(), c.bytes.size());
  answers_.back().insert(answers_.back().end(), c.bytes.begin(), c.bytes.end());
  if (next_chunk_ < answer_.size()) {
    // The gap counts from the end of this chunk on the line: after 3 bytes, the next chunk starts
    // 3 character times plus its own delay later.
    schedule(at + c.bytes.size() * usart_.char_time() + answer_[next_chunk_].after);
  }
}

}  // namespace sim
