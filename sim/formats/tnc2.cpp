/*
 * Converts between frame bytes, decoded records and monitor text. Both formatting entry points
 * reduce their input to calls, repeat flags and information bytes, and hand these to format().
 * tnc2_parse goes the other way: it splits the line at its separators, checks each address, undoes
 * the byte escapes and has afsk_gen build the frame.
 */
#include "formats/tnc2.h"

#include <cstdio>
#include <cstdlib>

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

// Address characters sit one bit to the left on air: 0x82 is 'A' (0x41). Padding spaces become
// NUL, where append_call stops. The SSID is in bits 1 to 4 of the seventh byte, so 0x72 gives 9.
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
  // Only the last repeated entry gets the star: with three entries and flags 0b011, heard is 1 and
  // the path reads A,B*,C. It stays -1, and no star is written, when no flag is set.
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

constexpr size_t CALL_CHARS = 6;
constexpr int SSID_MAX = 15;
constexpr size_t PATH_MAX_ENTRIES = 8;
constexpr size_t INFO_MAX = 256;

// "CALL" or "CALL-N" into `a`; false with `error` set.
bool parse_address(const std::string& text, afsk_gen::Address& a, std::string& error) {
  // Without a dash, substr runs to the end and the SSID stays 0.
  const size_t dash = text.find('-');
  a.call = text.substr(0, dash);
  bool ok = !a.call.empty() && a.call.size() <= CALL_CHARS;
  for (const char c : a.call) {
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  }
  long ssid = 0;
  if (ok && dash != std::string::npos) {
    const std::string digits = text.substr(dash + 1);
    char* end = nullptr;
    ssid = std::strtol(digits.c_str(), &end, 10);
    // An empty number needs its own test, because strtol returns 0 for it with end at the
    // terminator. "CALL--5" parses as -5 and fails the range.
    ok = !digits.empty() && digits.size() <= 2 && *end == '\0' && ssid >= 0 && ssid <= SSID_MAX;
  }
  if (!ok) {
    error = "bad address \"" + text + "\" (1 to 6 upper-case letters or digits, -0 to -15)";
    return false;
  }
  a.ssid = static_cast<uint8_t>(ssid);
  return true;
}

// The information field with each <0xnn> as its byte.
std::string unescape_info(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned byte = 0;
    int used = 0;
    // sscanf returns 1 even when the closing '>' is missing, so used is what proves the full
    // match: "<0x0d>" is six characters. The loop's own increment adds the sixth to the five
    // skipped below. Text that does not match is copied as it stands.
    if (text.compare(i, 3, "<0x") == 0 && std::sscanf(text.c_str() + i, "<0x%2x>%n", &byte, &used) == 1 &&
        used == 6) {
      out += static_cast<char>(byte);
      i += 5;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool tnc2_parse(const std::string& line, std::vector<uint8_t>& frame, std::string& error) {
  // The first '>' and the first ':' are the separators, so the information may contain both
  // characters.
  const size_t gt = line.find('>'), colon = line.find(':');
  if (gt == std::string::npos || colon == std::string::npos || colon < gt) {
    error = "not a monitor line SRC>DST,PATH:info";
    return false;
  }
  afsk_gen::Address src, dst;
  std::vector<afsk_gen::Address> path;
  if (!parse_address(line.substr(0, gt), src, error)) {
    return false;
  }
  const std::string header = line.substr(gt + 1, colon - gt - 1);
  size_t at = 0;
  // The first entry is the destination and the rest are the path. A trailing comma leaves an empty
  // entry, which parse_address refuses.
  for (bool first = true;; first = false) {
    const size_t comma = header.find(',', at);
    std::string entry = header.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // A star on the destination is not stripped, so parse_address rejects it there.
    const bool starred = !first && !entry.empty() && entry.back() == '*';
    if (starred) {
      entry.pop_back();
    }
    afsk_gen::Address a;
    if (!parse_address(entry, a, error)) {
      return false;
    }
    if (first) {
      dst = a;
    } else {
      if (path.size() == PATH_MAX_ENTRIES) {
        error = "more than 8 path entries";
        return false;
      }
      path.push_back(a);
      if (starred) {
        for (afsk_gen::Address& before : path) {
          before.repeated = true;  // a starred entry and every one before it have repeated the frame
        }
      }
    }
    if (comma == std::string::npos) {
      break;
    }
    at = comma + 1;
  }
  const std::string info = unescape_info(line.substr(colon + 1));
  // The limit counts bytes after unescaping: a <0xnn> counts as one, not six.
  if (info.size() > INFO_MAX) {
    error = "information longer than 256 bytes";
    return false;
  }
  frame = afsk_gen::ui_frame(dst, src, path, info);
  return true;
}

std::string tnc2_format(const AX25Msg& msg) {
  // Capped so that format() does not read past AX25_MAX_RPT entries, whatever count the record
  // carries.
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
  // pos stands just past an address, so frame[pos - 1] is that address's last byte, whose low bit
  // ends the list. With one repeater, byte 13 has the bit clear, bytes 14 to 20 are read and pos
  // becomes 21.
  while ((frame[pos - 1] & ADDR_LAST) == 0) {
    // Tested before the entry is read, so a missing end bit can run past neither the frame nor
    // rpt.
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
    // The poll bit is masked out, so 0x13 counts as UI just as 0x03 does.
    const bool ui = (frame[pos] & ~CTRL_POLL) == CTRL_UI;
    // A UI frame that ends at its control byte advances by one only, which keeps pos within len
    // and the length passed below from wrapping.
    pos += ui && pos + 1 < len ? 2 : 1;
  }
  // The destination comes first on air but second in the text, hence the source from the second
  // address.
  return format(call_of(&frame[ADDR_LEN]), call_of(frame), rpt, rpt_cnt, rpt_flags, frame + pos, len - pos);
}

}  // namespace sim
