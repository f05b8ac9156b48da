/*
 * Turns a record of a simulated run, the transmissions on air and the frames that reached each
 * host, into figures per station, per link and per frame. classify() sorts the transmissions by
 * key-up, finds the overlapping pairs, then matches deliveries to frames for one receiver at a
 * time and names a reason for each frame not delivered. The overlap lists must be complete before
 * the matching, which reads them to tell a collision from a receiver that was itself sending.
 * Frames are compared by their raw bytes, and repeats by a key that leaves out the path. A
 * separate parser takes one counter out of a station's statistics answer.
 */
#include "net/ledger.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>

namespace sim::net {

namespace {

constexpr size_t ADDRESS_LEN = 7;

// Just past the address field, or 0 when the frame has none that ends.
size_t address_end(const Bytes& f) {
  // Destination and source must both be present, so the search starts at 14 bytes. The low bit of
  // an address's last byte marks the final address: with one path entry, byte 13 has it clear,
  // byte 20 has it set, and the result is 21.
  for (size_t end = 2 * ADDRESS_LEN; end <= f.size(); end += ADDRESS_LEN) {
    if ((f[end - 1] & 0x01) != 0) {
      return end;
    }
  }
  return 0;
}

// An address as callsign characters and SSID, without its flag bits.
Bytes address_of(const Bytes& f, size_t at) {
  Bytes a(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + ADDRESS_LEN - 1));
  // The mask keeps the four SSID bits and drops the end mark and the upper flag bits, which may
  // differ between copies of a frame: 0xE2 and 0x63 both become 0x02.
  a.push_back(static_cast<uint8_t>(f[at + ADDRESS_LEN - 1] & 0x1E));
  return a;
}

bool sent_by(const Bytes& f, const StationInfo& s) {
  if (address_end(f) == 0) {
    return false;
  }
  // The station's address as it would stand in a frame: six characters padded with spaces, each
  // shifted left one bit, then the SSID likewise. A longer call is cut to six.
  Bytes own;
  for (size_t i = 0; i < ADDRESS_LEN - 1; ++i) {
    own.push_back(static_cast<uint8_t>((i < s.call.size() ? s.call[i] : ' ') << 1));
  }
  own.push_back(static_cast<uint8_t>((s.ssid & 0x0F) << 1));
  return address_of(f, ADDRESS_LEN) == own;
}

// Frames as map keys.
std::string text_of(const Bytes& f) { return std::string(f.begin(), f.end()); }

// What a repeat keeps of the frame it repeats: destination, source and
// everything after the path (control, PID, information).
std::string repeat_key(const Bytes& f) {
  const size_t end = address_end(f);
  if (end == 0) {
    return text_of(f);
  }
  Bytes k = address_of(f, 0);
  const Bytes src = address_of(f, ADDRESS_LEN);
  k.insert(k.end(), src.begin(), src.end());
  k.insert(k.end(), f.begin() + static_cast<long>(end), f.end());
  return text_of(k);
}

// Touching intervals do not overlap: one released at 100 and another keyed at 100 share no time.
bool overlap(const Transmission& a, const Transmission& b) {
  return a.keyed_at < b.released_at && b.keyed_at < a.released_at;
}

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::Whole:
      return "whole";
    case Outcome::Collision:
      return "collision";
    case Outcome::OwnTransmission:
      return "own transmission";
    case Outcome::Other:
      return "lost";
  }
  return "?";
}

void Reception::add(Outcome o) {
  ++in_range;
  switch (o) {
    case Outcome::Whole:
      ++whole;
      break;
    case Outcome::Collision:
      ++collided;
      break;
    case Outcome::OwnTransmission:
      ++own_transmission;
      break;
    case Outcome::Other:
      ++other;
      break;
  }
}

Report classify(const std::vector<StationInfo>& stations, const HearsFn& hears, const std::vector<Transmission>& air,
                const std::vector<Delivery>& delivered, vm::cycles_t until) {
  const size_t n = stations.size();
  Report r;
  r.stations.resize(n);
  r.links.assign(n, std::vector<Reception>(n));

  // Indices are sorted, not the transmissions, because the report and the tables below refer to
  // positions in `air`.
  std::vector<size_t> order(air.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return air[a].keyed_at < air[b].keyed_at; });

  // What went on air, and how much of the time.
  vm::cycles_t busy = 0, covered_to = 0;
  for (const size_t i : order) {
    const Transmission& t = air[i];
    StationFigures& s = r.stations[t.station];
    s.sent += static_cast<long>(t.frames.size());
    s.air_s += vm::to_seconds(t.released_at - t.keyed_at);
    for (const AirFrame& f : t.frames) {
      // A frame without a readable address field also counts as digipeated, since sent_by() is
      // false for it.
      s.digipeated += sent_by(f.bytes, stations[t.station]) ? 0 : 1;
    }
    // Overlapping time counts once, which relies on key-up order: 0 to 100 and 60 to 150 give 100
    // + 50 = 150 busy, while each station's own air time is added in full.
    const vm::cycles_t from = std::max(t.keyed_at, covered_to);
    if (t.released_at > from) {
      busy += t.released_at - from;
      covered_to = t.released_at;
    }
  }
  r.channel_busy = until > 0 ? static_cast<double>(busy) / static_cast<double>(until) : 0;

  // Collisions: transmissions of two stations at once, at every third
  // station that hears both and was on by then.
  std::vector<std::vector<size_t>> overlapping(air.size());
  for (size_t a = 0; a < order.size(); ++a) {
    const Transmission& ta = air[order[a]];
    // Key-up order lets the scan stop at the first transmission keyed once `ta` is released.
    for (size_t b = a + 1; b < order.size() && air[order[b]].keyed_at < ta.released_at; ++b) {
      const Transmission& tb = air[order[b]];
      if (tb.station == ta.station || !overlap(ta, tb)) {
        continue;
      }
      // Recorded for both sides before asking who hears them, because the outcomes below need the
      // overlaps for each receiver separately.
      overlapping[order[a]].push_back(order[b]);
      overlapping[order[b]].push_back(order[a]);
      bool heard = false;
      for (size_t rx = 0; rx < n; ++rx) {
        if (rx != ta.station && rx != tb.station && hears(rx, ta.station) && hears(rx, tb.station) &&
            stations[rx].boot_at <= tb.keyed_at) {
          ++r.stations[rx].collisions;
          heard = true;
        }
      }
      // A pair counts once here however many stations heard it, while each of those stations
      // counts it too. Three transmissions that all overlap make up to three pairs.
      r.collisions += heard ? 1 : 0;
    }
  }

  // Every frame at every station in range of its sender.
  std::vector<std::vector<size_t>> fate_of(air.size());  // into r.frames
  for (const size_t i : order) {
    for (size_t f = 0; f < air[i].frames.size(); ++f) {
      fate_of[i].push_back(r.frames.size());
      r.frames.push_back(FrameFate{i, f, {}});
    }
  }
  std::vector<size_t> by_time(delivered.size());
  std::iota(by_time.begin(), by_time.end(), 0);
  std::stable_sort(by_time.begin(), by_time.end(),
                   [&](size_t a, size_t b) { return delivered[a].at < delivered[b].at; });
  for (size_t rx = 0; rx < n; ++rx) {
    struct Instance {
      size_t transmission, frame;
      bool whole;
    };
    std::vector<Instance> instances;  // in the order they went on air
    // Holds positions in `instances`, which stay valid while that vector grows; pointers into it
    // are taken only once it is complete.
    std::map<std::string, std::vector<size_t>> by_bytes;
    for (const size_t i : order) {
      const Transmission& t = air[i];
      if (t.station == rx || !hears(rx, t.station) || t.keyed_at < stations[rx].boot_at) {
        continue;
      }
      for (size_t f = 0; f < t.frames.size(); ++f) {
        by_bytes[text_of(t.frames[f].bytes)].push_back(instances.size());
        instances.push_back({i, f, false});
      }
    }
    // A frame at the host is the latest of its kind to end on air before
    // it; once that one is taken, it is a frame no one sent.
    for (const size_t d : by_time) {
      const Delivery& del = delivered[d];
      if (del.station != rx) {
        continue;
      }
      const auto it = by_bytes.find(text_of(del.frame));
      Instance* latest = nullptr;
      if (it != by_bytes.end()) {
        for (const size_t k : it->second) {
          const vm::cycles_t end = air[instances[k].transmission].frames[instances[k].frame].end;
          // Of equal frames ending at 100 and 300, a delivery at 350 takes the second, if the
          // window reaches that far. Another at 360 picks the same one, finds it taken and does
          // not fall back to the first.
          if (end <= del.at && end + DELIVERY_WINDOW >= del.at &&
              (latest == nullptr || end >= air[latest->transmission].frames[latest->frame].end)) {
            latest = &instances[k];
          }
        }
      }
      if (latest != nullptr && !latest->whole) {
        latest->whole = true;
      } else if (!sent_by(del.frame, stations[rx])) {
        ++r.stations[rx].unexplained;  // not the station's own reports to its host either
      }
    }
    for (const Instance& inst : instances) {
      const Transmission& t = air[inst.transmission];
      // Too close to the end of the run to judge: the frame enters no count, even if it was
      // delivered, and its entry in r.frames gets no outcome for this receiver.
      if (t.released_at + UNDECIDED_AT_END > until) {
        continue;
      }
      Outcome o = Outcome::Other;
      if (inst.whole) {
        o = Outcome::Whole;
      } else {
        bool collided = false, own = false;
        for (const size_t u : overlapping[inst.transmission]) {
          collided = collided || (air[u].station != rx && hears(rx, air[u].station));
          own = own || air[u].station == rx;
        }
        // A delivered frame is whole despite any overlap. Otherwise a collision with another
        // audible station takes precedence over the receiver's own transmission.
        o = collided ? Outcome::Collision : own ? Outcome::OwnTransmission : Outcome::Other;
      }
      r.stations[rx].heard.add(o);
      r.links[rx][t.station].add(o);
      r.frames[fate_of[inst.transmission][inst.frame]].at.emplace_back(rx, o);
    }
  }

  // How soon each repeat left after the end of the frame it repeats.
  std::map<std::string, std::vector<std::pair<size_t, size_t>>> by_key;  // transmission, frame
  for (size_t i = 0; i < air.size(); ++i) {
    for (size_t f = 0; f < air[i].frames.size(); ++f) {
      by_key[repeat_key(air[i].frames[f].bytes)].emplace_back(i, f);
    }
  }
  for (const Transmission& t : air) {
    StationFigures& s = r.stations[t.station];
    for (const AirFrame& f : t.frames) {
      if (sent_by(f.bytes, stations[t.station])) {
        continue;
      }
      vm::cycles_t original_end = 0;
      bool found = false;
      // The key is always present, as the loop above entered this very frame; the station test
      // below rules out the frame itself.
      for (const auto& [i, k] : by_key[repeat_key(f.bytes)]) {
        const vm::cycles_t end = air[i].frames[k].end;
        if (air[i].station != t.station && hears(t.station, air[i].station) && end <= t.keyed_at &&
            (!found || end > original_end)) {
          // The latest copy heard before key-up counts, and it may itself be a repeat: with copies
          // ending at 100 and 250 and key-up at 400, the delay is 150. Without such a copy the
          // maximum stays as it was.
          original_end = end;
          found = true;
        }
      }
      if (found) {
        s.repeat_delay_max_s = std::max(s.repeat_delay_max_s, vm::to_seconds(t.keyed_at - original_end));
      }
    }
  }
  return r;
}

long dropped_busy_of(const std::string& stats_answer) {
  // "STATS:heard=12 sent=3 digipeated=0 dropped-busy=1 ..."
  const std::string key = " dropped-busy=";
  // The space put in front lets the key match as the first field too, while its own leading space
  // keeps it from matching the tail of a longer name.
  const std::string text = " " + (stats_answer.rfind("STATS:", 0) == 0 ? stats_answer.substr(6) : "");
  const size_t at = text.find(key);
  if (at == std::string::npos) {
    return 0;
  }
  char* end = nullptr;
  const char* digits = text.c_str() + at + key.size();
  const long n = std::strtol(digits, &end, 10);
  // The number must be followed by a space or the end of the text, so "1x" gives 0, as do a
  // negative value and a missing field; a caller cannot tell these from a true zero.
  return end != digits && (*end == ' ' || *end == '\0') && n >= 0 ? n : 0;
}

}  // namespace sim::net
