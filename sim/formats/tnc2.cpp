#include "formats/tnc2.h"

#include <cstdio>

#include "devices/afsk_gen.h"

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

// "CALL" or "CALL-SSID" of a monitor line into `a`; false with the reason.
bool parse_address(const std::string& text, afsk_gen::Address& a, std::string& error) {
  const size_t dash = text.find('-');
  a.call = text.substr(0, dash);
  if (a.call.empty() || a.call.size() > 6) {
    error = "callsign '" + a.call + "' must have 1 to 6 characters";
    return false;
  }
  for (const char c : a.call) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      error = "callsign '" + a.call + "' may hold only upper-case letters and digits";
      return false;
    }
  }
  a.ssid = 0;
  if (dash != std::string::npos) {
    const std::string ssid = text.substr(dash + 1);
    const bool digits = !ssid.empty() && ssid.size() <= 2 && ssid.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(ssid) > 15) {
      error = "SSID '" + ssid + "' of " + a.call + " must be 0 to 15";
      return false;
    }
    a.ssid = static_cast<uint8_t>(std::stoi(ssid));
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

bool tnc2_parse(const std::string& line, std::vector<uint8_t>& frame, std::string& error) {
  constexpr size_t INFO_MAX = 256;  // the longest information field of AX.25
  const size_t colon = line.find(':');
  const size_t gt = line.find('>');
  if (gt == std::string::npos || colon == std::string::npos || gt > colon) {
    error = "a frame is SOURCE>DESTINATION[,PATH...]:INFORMATION";
    return false;
  }
  afsk_gen::Address src, dst;
  if (!parse_address(line.substr(0, gt), src, error)) {
    return false;
  }
  std::vector<std::string> fields;
  for (size_t from = gt + 1;;) {
    const size_t comma = line.find(',', from);
    const size_t end = comma == std::string::npos || comma > colon ? colon : comma;
    fields.push_back(line.substr(from, end - from));
    if (end == colon) {
      break;
    }
    from = end + 1;
  }
  if (fields.size() - 1 > AX25_MAX_RPT) {
    error = "a path has at most " + std::to_string(AX25_MAX_RPT) + " entries";
    return false;
  }
  if (!parse_address(fields[0], dst, error)) {
    return false;
  }
  std::vector<afsk_gen::Address> path(fields.size() - 1);
  size_t repeated = 0;  // entries up to the last starred one
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string f = fields[i];
    if (!f.empty() && f.back() == '*') {
      f.pop_back();
      repeated = i;
    }
    if (!parse_address(f, path[i - 1], error)) {
      return false;
    }
  }
  for (size_t i = 0; i < repeated; ++i) {
    path[i].repeated = true;
  }
  std::string info;
  for (size_t i = colon + 1; i < line.size(); ++i) {
    const bool escape = i + 5 < line.size() && line.compare(i, 3, "<0x") == 0 && line[i + 5] == '>';
    const int hi = escape ? hex_digit(line[i + 3]) : -1;
    const int lo = escape ? hex_digit(line[i + 4]) : -1;
    if (hi >= 0 && lo >= 0) {
      info += static_cast<char>(hi * 16 + lo);
      i += 5;
    } else {
      info += line[i];
    }
  }
  if (info.size() > INFO_MAX) {
    error = "the information field has " + std::to_string(info.size()) + " bytes, at most " +
            std::to_string(INFO_MAX) + " fit";
    return false;
  }
  frame = afsk_gen::ui_frame(dst, src, path, info);
  return true;
}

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
