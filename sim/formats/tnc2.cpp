#include "formats/tnc2.h"

#include <cstdio>

namespace sim {

namespace {

constexpr size_t ADDR_LEN = 7;
constexpr uint8_t ADDR_LAST = 0x01;
constexpr uint8_t ADDR_H = 0x80;
constexpr uint8_t CTRL_UI = 0x03;
constexpr uint8_t CTRL_POLL = 0x10;

void append_byte(std::string& out, uint8_t c) {
  if (c < 0x20 || c > 0x7E) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "<0x%02x>", c);
    out += hex;
  } else {
    out += static_cast<char>(c);
  }
}

void append_call(std::string& out, const AX25Call& call) {
  for (const char c : call.call) {
    if (c == '\0') {
      break;
    }
    append_byte(out, static_cast<uint8_t>(c));
  }
  if ((call.ssid & 0x0F) != 0) {
    out += '-';
    out += std::to_string(call.ssid & 0x0F);
  }
}

AX25Call call_of(const uint8_t* p) {
  AX25Call call{};
  for (size_t i = 0; i < sizeof call.call; ++i) {
    const char c = static_cast<char>(p[i] >> 1);
    call.call[i] = c == ' ' ? '\0' : c;
  }
  call.ssid = (p[6] >> 1) & 0x0F;
  return call;
}

std::string format(const AX25Call& src, const AX25Call& dst, const AX25Call* rpt, uint8_t rpt_cnt,
                   uint8_t rpt_flags, const uint8_t* info, size_t len) {
  std::string out;
  append_call(out, src);
  out += '>';
  append_call(out, dst);
  int heard = -1;
  for (int i = 0; i < rpt_cnt; ++i) {
    if ((rpt_flags >> i) & 1u) {
      heard = i;
    }
  }
  for (int i = 0; i < rpt_cnt; ++i) {
    out += ',';
    append_call(out, rpt[i]);
    if (i == heard) {
      out += '*';
    }
  }
  out += ':';
  for (size_t i = 0; i < len; ++i) {
    append_byte(out, info[i]);
  }
  return out;
}

}  // namespace

std::string tnc2_format(const AX25Msg& msg) {
  const uint8_t cnt = msg.rpt_cnt < AX25_MAX_RPT ? msg.rpt_cnt : AX25_MAX_RPT;
  return format(msg.src, msg.dst, msg.rpt_lst, cnt, msg.rpt_flags, msg.info, msg.info != nullptr ? msg.len : 0);
}

std::string tnc2_format_frame(const uint8_t* frame, size_t len) {
  if (len < 2 * ADDR_LEN) {
    return {};
  }
  AX25Call rpt[AX25_MAX_RPT];
  uint8_t rpt_cnt = 0, rpt_flags = 0;
  size_t pos = 2 * ADDR_LEN;
  while ((frame[pos - 1] & ADDR_LAST) == 0) {
    if (pos + ADDR_LEN > len || rpt_cnt == AX25_MAX_RPT) {
      return {};
    }
    rpt[rpt_cnt] = call_of(&frame[pos]);
    if ((frame[pos + 6] & ADDR_H) != 0) {
      rpt_flags = static_cast<uint8_t>(rpt_flags | (1u << rpt_cnt));
    }
    ++rpt_cnt;
    pos += ADDR_LEN;
  }
  // UI frames carry a PID before the information; other frames show what
  // follows the control byte.
  if (pos < len) {
    const bool ui = (frame[pos] & ~CTRL_POLL) == CTRL_UI;
    pos += ui && pos + 1 < len ? 2 : 1;
  }
  return format(call_of(&frame[ADDR_LEN]), call_of(frame), rpt, rpt_cnt, rpt_flags, frame + pos, len - pos);
}

}  // namespace sim
