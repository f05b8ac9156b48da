// velmora-soak's checks.
#include "tools/soak/checks.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "aprs/afsk.h"
#include "aprs/ax25.h"
#include "aprs/digi.h"
#include "aprs/digi_dupe.h"
#include "packet_tx_handler.h"
#include "station_config.h"

namespace soak {

namespace {

// How long the station may take to hand a heard frame to the host or a host
// frame to the air: a scheduler run, a busy channel, a repeat.
constexpr cycles_t DELIVERY_WINDOW = vm::ms(30000);

// From a boot's start until its sampling runs: the supplies' power-up and
// the start-up, with room.
constexpr cycles_t BOOT_DEAF = vm::ms(6000);

enum DigiReason { DIGI_DUPLICATE, DIGI_OWN, DIGI_PATH, DIGI_HELD, DIGI_REASONS };

bool reset_between(const Seen& s, cycles_t from, cycles_t to) {
  return std::any_of(s.boots.begin(), s.boots.end(), [&](const Boot& b) { return b.ended_by_reset && b.end >= from && b.end < to; });
}

std::string source_of(const std::string& tnc2) { return tnc2.substr(0, tnc2.find('>')); }
std::string info_of(const std::string& tnc2) {
  const size_t colon = tnc2.find(':');
  return colon == std::string::npos ? "" : tnc2.substr(colon + 1);
}
// The scenario's id token at the start of an information field ("soak r12 ").
std::string token_of(const std::string& info) { return info.substr(0, info.find(' ', 5) + 1); }

bool stalled(const Plan& p, cycles_t t) {
  return std::any_of(p.resets.begin(), p.resets.end(), [t](const ResetEvent& e) {
    return e.kind == ResetKind::Stall && t >= e.at && t < e.at + WATCHDOG_STALL;
  });
}

// The station's name in a TNC2 path.
std::string own_name() { return std::string(_CALL) + (_SSID != 0 ? "-" + std::to_string(_SSID) : ""); }

std::string tnc2_name(const Address& a) { return a.call + (a.ssid != 0 ? "-" + std::to_string(a.ssid) : ""); }

// The repeat of a frame that asked for WIDE1-1, as the path rule makes it.
std::string repeat_of(const RadioFrame& f) {
  std::string path = own_name() + ",WIDE1*";
  if (_DIGI_PATH_RULE == DIGI_PATH_FILL_IN) {
    for (size_t i = 1; i < f.via.size(); ++i) {
      path += "," + tnc2_name(f.via[i]);
    }
  } else if (f.via.size() >= 2) {
    path += ",WIDE2-1";
  }
  return f.tnc2.substr(0, f.tnc2.find(',') + 1) + path + f.tnc2.substr(f.tnc2.find(':'));
}

// Entries of the path the station sends a frame that asked for WIDE1-1 with.
size_t repeat_path_len(const RadioFrame& f) {
  return _DIGI_PATH_RULE == DIGI_PATH_FILL_IN ? 3 + f.via.size() : f.via.size() >= 2 ? 5 : 4;
}

// Whether the frame fits the digipeater's store beside the one waiting, and
// fits the transmit queue whatever its bytes.
bool fits_beside(const RadioFrame& waiting, const RadioFrame& f) {
  const size_t path = repeat_path_len(f) * sizeof(AX25Call);
  return waiting.info.size() + path + f.info.size() <= DIGI_MAX_INFO_LEN &&
         2 + 2 * (path + 4 + f.info.size()) < CONFIG_AFSK_TX_BUFLEN;
}

// The failure a sensor model had in force over all of [from, to], or ""
// when it changed meanwhile.
std::string steady(const Seen& s, const std::string& name, cycles_t from, cycles_t to) {
  const auto it = s.sensor_state.find(name);
  if (it == s.sensor_state.end()) {
    return "";
  }
  std::string mode;
  for (const auto& [at, m] : it->second) {
    if (at <= from) {
      mode = m;
    } else if (at <= to && m != mode) {
      return "";
    }
  }
  return mode;
}

}  // namespace

Seen read_log(const std::string& path) {
  Seen s;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    char kind = 0;
    l >> kind;
    auto rest = [&] {
      std::string r;
      std::getline(l, r);
      return r.empty() ? r : r.substr(1);
    };
    if (kind == 'B') {
      Boot b;
      l >> b.start >> b.cause;
      s.boots.push_back(b);
    } else if (kind == 'E' && !s.boots.empty()) {
      Boot& b = s.boots.back();
      int reset = 0;
      l >> b.end >> reset >> b.boot_cycles >> b.hard_faults >> b.fault_pc >> b.no_room >> b.overrun >>
          b.exchanges_deferred >> b.exchanges_forced >> b.repeated;
      for (unsigned& d : b.dropped) {
        l >> d;
      }
      b.ended_by_reset = reset != 0;
    } else if (kind == 'H') {
      cycles_t at = 0;
      int away = 0;
      l >> at >> away;
      const std::string tnc2 = rest();
      if (away == 0) {
        s.to_host.emplace_back(at, tnc2);
      }
      s.offered.emplace_back(at, tnc2);
    } else if (kind == 'T') {
      Seen::Air a;
      l >> a.keyed >> a.released;
      a.tnc2 = rest();
      s.on_air.push_back(a);
    } else if (kind == 'R') {
      uint32_t id = 0;
      Seen::Heard h;
      l >> id >> h.end >> h.why >> h.step;
      s.heard[id] = h;
    } else if (kind == 'S') {
      uint32_t id = 0;
      cycles_t at = 0;
      int armed = 0;
      l >> id >> at >> armed;
      s.sent[id] = {at, armed != 0};
    } else if (kind == 'F') {
      cycles_t at = 0;
      std::string name, mode;
      l >> at >> name >> mode;
      s.sensor_state[name].emplace_back(at, mode);
    }
  }
  return s;
}

void check_resets(const Plan& p, const Seen& s, Table& t) {
  // Each boot after the first ends at a planned reset; the cause and the
  // record of the next boot follow from it.
  long watchdog = 0, stalls = 0, unexplained = 0, record_ok = 0, cause_ok = 0;
  unsigned faults = 0;
  for (const ResetEvent& e : p.resets) {
    stalls += e.kind == ResetKind::Stall ? 1 : 0;
  }
  for (size_t i = 0; i < s.boots.size(); ++i) {
    const Boot& b = s.boots[i];
    watchdog += b.cause == static_cast<int>(vm::ResetCause::Watchdog) ? 1 : 0;
    const ResetEvent* cause = nullptr;
    if (i > 0) {
      for (const ResetEvent& e : p.resets) {
        const cycles_t reach = e.kind == ResetKind::Stall ? WATCHDOG_STALL : vm::ms(1100);
        if (b.start >= e.at && b.start <= e.at + reach) {
          cause = &e;
        }
      }
      if (cause == nullptr) {
        ++unexplained;
      }
    }
    const vm::ResetCause want = cause == nullptr               ? vm::ResetCause::PowerOn
                                : cause->kind == ResetKind::Stall     ? vm::ResetCause::Watchdog
                                : cause->kind == ResetKind::HardFault ? vm::ResetCause::Software
                                                                      : vm::ResetCause::PowerOn;
    cause_ok += b.cause == static_cast<int>(want) ? 1 : 0;
    const bool faulted = cause != nullptr && cause->kind == ResetKind::HardFault;
    faults += faulted ? 1 : 0;
    const unsigned pc = faulted ? cause->pc : 0;
    if (b.boot_cycles == ((i + 1) & 0xFFu) && b.hard_faults == (faults & 0xFFu) && b.fault_pc == pc) {
      ++record_ok;
    }
  }
  const long boots = static_cast<long>(s.boots.size());
  t.count("boots (planned resets + 1)", static_cast<long>(p.resets.size()) + 1, boots);
  t.count("resets not planned (hang, fault)", 0, unexplained);
  t.count("watchdog resets (injected stalls)", stalls, watchdog);
  t.count("reset cause as injected", boots, cause_ok);
  t.count("boot and fault record as injected", boots, record_ok);
}

void check_host_frames(const Plan& p, const Seen& s, Table& t) {
  std::map<std::string, std::vector<const Seen::Air*>> aired;  // by token
  for (const Seen::Air& a : s.on_air) {
    const std::string info = info_of(a.tnc2);
    if (info.rfind("soak h", 0) == 0) {
      aired[token_of(info)].push_back(&a);
    }
  }
  long valid = 0, once = 0, twice = 0, corrupt = 0, unarmed = 0, reset = 0, at_end = 0, lost = 0, bad_aired = 0;
  for (const auto& [id, sent] : s.sent) {
    const HostFrame& h = p.host[id];
    const std::string info = h.kind == HostKind::Valid ? info_of(h.tnc2) : "soak h" + std::to_string(id) + " ";
    const auto it = aired.find(token_of(info.empty() ? "soak h" + std::to_string(id) + " " : info));
    const size_t n = it == aired.end() ? 0 : it->second.size();
    if (h.kind != HostKind::Valid) {
      bad_aired += static_cast<long>(n);
      continue;
    }
    ++valid;
    if (n == 1 && it->second.front()->tnc2 != h.tnc2) {
      ++corrupt;
    } else if (n == 1) {
      ++once;
    } else if (n > 1) {
      ++twice;
    } else if (!sent.second) {
      ++unarmed;
    } else if (reset_between(s, sent.first, sent.first + DELIVERY_WINDOW)) {
      ++reset;
    } else if (sent.first + DELIVERY_WINDOW > p.until) {
      ++at_end;
    } else {
      ++lost;
    }
  }
  t.note("host frames valid, sent", valid);
  t.count("  on air exactly once, whole", valid - unarmed - reset - at_end, once);
  t.note("  sent before the reception was armed (booting)", unarmed);
  t.note("  lost to a reset before going on air", reset);
  t.note("  still queued at the end of the run", at_end);
  t.count("  lost (LOSS)", 0, lost);
  t.count("  on air more than once", 0, twice);
  t.count("  on air corrupted", 0, corrupt);
  t.count("host garbage and cut frames on air", 0, bad_aired);
  long no_room = 0, overrun = 0;
  for (const Boot& b : s.boots) {
    no_room += b.no_room;
    overrun += b.overrun;
  }
  t.count("host frames refused for want of room", 0, no_room);
  t.count("host frames lost to a receive overrun", 0, overrun);
}

void check_radio_frames(const Plan& p, const Seen& s, Table& t) {
  std::map<std::string, long> at_host;  // by TNC2 form, each radio frame's own
  std::map<std::string, long> on_channel;
  for (const RadioFrame& f : p.radio) {
    ++on_channel[f.tnc2];
  }
  long corrupt = 0;
  for (const auto& [at, tnc2] : s.to_host) {
    if (info_of(tnc2).rfind("soak r", 0) == 0) {
      ++at_host[tnc2];
      corrupt += on_channel.count(tnc2) == 0 ? 1 : 0;
    }
  }
  long whole = 0, once = 0, twice = 0, away = 0, reset = 0, at_end = 0, busy = 0, lost = 0, stall = 0;
  long unsampled = 0, booting = 0, forced = 0, transmitting = 0, damaged = 0, damaged_to_host = 0,
       unheard_to_host = 0;
  std::map<std::string, long> busy_where;
  std::map<uint32_t, cycles_t> burst_start;
  for (const RadioBurst& b : p.bursts) {
    for (uint32_t id : b.frames) {
      burst_start[id] = b.start;
    }
  }
  // Not sampled because the station was starting: a boot began shortly
  // before the burst or during it.
  const auto in_boot = [&](cycles_t from, cycles_t to) {
    return std::any_of(s.boots.begin(), s.boots.end(),
                       [&](const Boot& b) { return b.start + BOOT_DEAF > from && b.start <= to; });
  };
  for (const auto& [id, h] : s.heard) {
    const RadioFrame& f = p.radio[id];
    const auto it = at_host.find(f.tnc2);
    const long n = it == at_host.end() ? 0 : it->second;
    if (f.damaged) {
      ++damaged;
      damaged_to_host += n;
      continue;
    }
    if (h.why != "whole") {
      if (h.why == "transmitting") {
        ++transmitting;
      } else if (h.why == "forced") {
        ++forced;
      } else if (in_boot(burst_start[id], h.end)) {
        ++booting;
      } else {
        ++unsampled;
      }
      unheard_to_host += n > 1 ? n - 1 : 0;
      continue;
    }
    ++whole;
    if (n == 1) {
      ++once;
    } else if (n > 1) {
      ++twice;
    } else if (p.host_away_at(h.end) || p.host_away_at(h.end + DELIVERY_WINDOW)) {
      ++away;
    } else if (h.step != "-" && stalled(p, h.end)) {
      ++stall;
    } else if (h.step != "-") {
      ++busy;
      ++busy_where[h.step];
    } else if (reset_between(s, h.end - vm::ms(100), h.end + DELIVERY_WINDOW)) {
      ++reset;
    } else if (h.end + DELIVERY_WINDOW > p.until) {
      ++at_end;
    } else {
      ++lost;
    }
  }
  t.note("radio frames on the channel", static_cast<long>(p.radio.size()));
  t.note("  damaged on purpose", damaged);
  t.count("    damaged, at the host", 0, damaged_to_host);
  t.note("  not heard whole: the station starting", booting);
  t.note("  not heard whole: the station transmitting", transmitting);
  t.note("  not heard whole: a sensor exchange that waited its bound", forced);
  t.count("  not heard whole: sampling off otherwise (LOSS)", 0, unsampled);
  t.note("  heard whole", whole);
  t.count("    at the host exactly once, whole", whole - away - reset - at_end - stall - busy, once);
  t.note("    host away when the frame came", away);
  t.note("    lost to a reset", reset);
  t.note("    still waiting at the end of the run", at_end);
  t.note("    dropped: mailbox full, loop stalled on purpose", stall);
  t.count("    dropped: mailbox full, loop busy (LOSS)", 0, busy);
  for (const auto& [where, k] : busy_where) {
    t.note("      in " + where, k);
  }
  t.count("    lost otherwise (LOSS)", 0, lost);
  t.count("    at the host more than once", 0, twice + unheard_to_host);
  t.count("    at the host corrupted", 0, corrupt);
  long deferred_total = 0, forced_total = 0;
  for (const Boot& b : s.boots) {
    deferred_total += b.exchanges_deferred;
    forced_total += b.exchanges_forced;
  }
  t.note("sensor exchanges that waited for a quiet channel", deferred_total);
  t.note("  of them gone at the bound (counted by the station)", forced_total);
}

// What the digipeater did with every frame it was offered: a frame that
// asked for WIDE1-1 is repeated, or counted under one reason, the one the
// scenario says. Repeats are told apart frame by frame (each frame on the
// channel has an information field of its own); the counters, boot by boot.
// The duplicate memory is followed as the station keeps it: the repeats at
// the time they went on air, the frames heard repeated by another station
// when they came, each for its window, the oldest forgotten first when it
// is full; a frame that comes while a repeat waits is taken as the next one
// if it fits beside it, and held otherwise or when a next one waits too.
void check_digipeater(const Plan& p, const Seen& s, Table& t) {
  std::map<std::string, uint32_t> by_tnc2;  // each frame's own TNC2 form
  std::map<std::string, uint32_t> by_info;  // and information field
  for (uint32_t id = 0; id < p.radio.size(); ++id) {
    by_tnc2[p.radio[id].tnc2] = id;
    by_info[info_of(p.radio[id].tnc2)] = id;
  }
  std::map<uint32_t, std::vector<const Seen::Air*>> repeats;
  long repeats_of_no_frame = 0;
  for (const Seen::Air& a : s.on_air) {
    const std::string info = info_of(a.tnc2);
    if (info.rfind("soak r", 0) == 0) {
      const auto it = by_info.find(info);
      if (it == by_info.end()) {
        ++repeats_of_no_frame;
      } else {
        repeats[it->second].push_back(&a);
      }
    }
  }
  const char* const reason_names[] = {"duplicates", "own frames", "path rule", "held"};
  std::set<uint32_t> offered_ids;
  long asked = 0, expected_repeats = 0, repeated = 0, repeated_as_rule = 0, twice = 0, not_repeated = 0,
       repeated_wrongly = 0, pending = 0, wrong = 0, false_matches = 0, dup_by_other = 0, counted_repeats = 0,
       repeats_on_air = 0, cut = 0, boots_off = 0;
  long expected[DIGI_REASONS] = {}, counted[DIGI_REASONS] = {};
  const cycles_t window = vm::ms(_DIGI_DUPE_SECONDS * 1000u + 1000u);  // the stamps' resolution: 0.7 to 1.7 s more
  for (const Boot& b : s.boots) {
    struct Entry {
      cycles_t at;
      uint16_t key;
      uint32_t id;
      bool by_other;  // heard repeated by another station, not repeated here
    };
    struct Event {
      cycles_t at;
      uint32_t id;
      bool offered;  // or a repeat going on air
    };
    std::vector<Event> events;
    for (const auto& [at, tnc2] : s.offered) {
      const auto it = by_tnc2.find(tnc2);
      if (at >= b.start && at < b.end && it != by_tnc2.end()) {
        events.push_back({p.radio[it->second].end, it->second, true});
      }
    }
    for (const auto& [id, list] : repeats) {
      for (const Seen::Air* a : list) {
        if (a->keyed >= b.start && a->keyed < b.end) {
          events.push_back({a->keyed, id, false});
          ++repeats_on_air;
        }
      }
    }
    std::sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.at < y.at; });
    counted_repeats += b.repeated;
    std::vector<Entry> memory;
    std::vector<Entry> taken;  // repeats not yet on air: until when
    const auto root = [&](uint32_t id) { return p.radio[id].copy_of >= 0 ? static_cast<uint32_t>(p.radio[id].copy_of) : id; };
    long boot_expected[DIGI_REASONS] = {};
    for (const Event& e : events) {
      const RadioFrame& f = p.radio[e.id];
      if (!e.offered) {
        memory.push_back({e.at, f.key, e.id, false});
        continue;
      }
      offered_ids.insert(e.id);
      std::erase_if(memory, [&](const Entry& m) { return e.at - m.at >= window; });
      while (memory.size() > DIGI_DUPE_ENTRIES) {
        memory.erase(memory.begin());
      }
      std::erase_if(taken, [&](const Entry& m) { return m.at <= e.at; });
      const Entry* remembered = nullptr;
      for (const std::vector<Entry>* list : {&memory, &taken}) {
        for (const Entry& m : *list) {
          remembered = remembered == nullptr && m.key == f.key ? &m : remembered;
        }
      }
      const long remembered_root = remembered != nullptr ? static_cast<long>(root(remembered->id)) : -1;
      const bool remembered_by_other = remembered != nullptr && remembered->by_other;
      if (f.repeated_by_other && _DIGI_DUPE_SECONDS != 0) {
        memory.push_back({e.at, f.key, e.id, true});
      }
      if (!f.asks) {
        continue;
      }
      ++asked;
      int want = DIGI_REASONS;  // repeated
      if (f.own) {
        want = DIGI_OWN;
      } else if (remembered_root >= 0 && _DIGI_DUPE_SECONDS != 0) {
        want = DIGI_DUPLICATE;
        false_matches += remembered_root != static_cast<long>(root(e.id)) ? 1 : 0;
        dup_by_other += remembered_by_other ? 1 : 0;
      } else if (f.too_many_hops) {
        want = DIGI_PATH;
      } else if (taken.size() >= 2 || (taken.size() == 1 && !fits_beside(p.radio[taken.front().id], f))) {
        want = DIGI_HELD;
      }
      const size_t r = repeats.count(e.id) != 0 ? repeats[e.id].size() : 0;
      if (want == DIGI_REASONS) {
        taken.push_back({r > 0 ? repeats[e.id].front()->keyed : p.until, f.key, e.id, false});
        if (r == 0 && (reset_between(s, f.end, f.end + DELIVERY_WINDOW) || f.end + DELIVERY_WINDOW > p.until)) {
          ++pending;
          continue;
        }
        ++expected_repeats;
        repeated += r > 0 ? 1 : 0;
        not_repeated += r == 0 ? 1 : 0;
      } else {
        ++boot_expected[want];
        repeated_wrongly += r > 0 ? 1 : 0;
      }
      twice += r > 1 ? 1 : 0;
      for (size_t k = 0; k < r; ++k) {
        repeated_as_rule += repeats[e.id][k]->tnc2 == repeat_of(f) ? 1 : 0;
      }
    }
    // A reset while a frame went to the host: the digipeater counted it,
    // the host never saw it whole.
    long boot_cut = 0;
    for (const auto& [id, h] : s.heard) {
      const RadioFrame& f = p.radio[id];
      boot_cut += h.why == "whole" && !f.damaged && f.asks && f.end >= b.start && f.end < b.end &&
                          b.ended_by_reset && b.end - f.end < vm::ms(500) && offered_ids.count(id) == 0
                      ? 1
                      : 0;
    }
    cut += boot_cut;
    bool off = false;
    for (int r = 0; r < DIGI_REASONS; ++r) {
      expected[r] += boot_expected[r];
      counted[r] += b.dropped[r];
      off = off || b.dropped[r] < boot_expected[r] || b.dropped[r] > boot_expected[r] + boot_cut;
    }
    boots_off += off ? 1 : 0;
  }
  // Repeats of frames that did not ask for one, or that the station never
  // offered the digipeater (damaged, not heard whole).
  for (const auto& [id, list] : repeats) {
    const RadioFrame& f = p.radio[id];
    wrong += !f.asks || f.damaged || offered_ids.count(id) == 0 ? static_cast<long>(list.size()) : 0;
  }
  t.note("offered to the digipeater, asking for WIDE1-1", asked);
  t.count("  repeated", expected_repeats, repeated);
  t.count("    with the path the rule gives", repeated, repeated_as_rule);
  t.count("    more than once", 0, twice);
  t.note("  not repeated yet at a reset or the end of the run", pending);
  t.count("  not repeated though the scenario says so", 0, not_repeated);
  t.count("  repeated though the scenario says not", 0, repeated_wrongly);
  for (int r = 0; r < DIGI_REASONS; ++r) {
    t.count(std::string("  not repeated, counted: ") + reason_names[r], expected[r], counted[r]);
  }
  t.note("    duplicates of a frame heard repeated by another station", dup_by_other);
  t.note("    duplicates by a false match of the 16-bit key", false_matches);
  t.note("    cut off from the host by a reset (may be counted)", cut);
  t.count("  boots whose counters differ from the scenario", 0, boots_off);
  t.count("repeated but not to be (damaged, not heard, no WIDE1-1)", 0, wrong);
  t.count("repeats of no frame on the channel", 0, repeats_of_no_frame);
  // A repeat queued right before a reset counts without going on air.
  t.check("repeats the station counted (on air, + cut by a reset)",
          std::to_string(repeats_on_air) + (pending != 0 ? "+" + std::to_string(pending) : ""),
          std::to_string(counted_repeats), counted_repeats >= repeats_on_air && counted_repeats <= repeats_on_air + pending);
}

void check_reports(const Seen& s, Table& t) {
  // Within each boot, consecutive reports of one kind are one interval of
  // scheduler runs apart: a minute each, plus what the runs between spent
  // transmitting and waiting for the channel.
  struct Kind {
    const char* name;
    unsigned interval;
    unsigned first;
    bool (*is)(const std::string& info);
  };
  const Kind kinds[] = {
      {"weather", packet_tx_meteo_interval, packet_tx_meteo_interval,
       [](const std::string& i) { return i.size() > 1 && (i[0] == '!' || i[0] == '@') && i.find('_') != std::string::npos; }},
      {"telemetry values", packet_tx_telemetry_interval, packet_tx_telemetry_interval,
       [](const std::string& i) { return i.rfind("T#", 0) == 0; }},
      {"telemetry status", packet_tx_telemetry_descr_interval,
       static_cast<unsigned>(packet_tx_telemetry_descr_interval - PACKET_TX_TELEMETRY_DESCR_START),
       [](const std::string& i) { return i.rfind(">", 0) == 0; }},
      {"position beacon", packet_tx_beacon_interval, packet_tx_beacon_interval,
       [](const std::string& i) { return i.rfind("=", 0) == 0 || (i.rfind("!", 0) == 0 && i.find('_') == std::string::npos); }},
  };
  const std::string own = own_name();
  constexpr double RUN_S = 60.0, RUN_SLACK_S = 10.0, START_S = 5.0;
  for (const Kind& k : kinds) {
    long seen = 0, on_time = 0, expected = 0;
    for (const Boot& b : s.boots) {
      std::vector<cycles_t> at;
      for (const Seen::Air& a : s.on_air) {
        if (a.keyed >= b.start && a.keyed < b.end && source_of(a.tnc2) == own && k.is(info_of(a.tnc2))) {
          at.push_back(a.keyed);
        }
      }
      // A report is due once its run has surely come, and may come as
      // soon as the runs without waits.
      const double len = vm::to_seconds(b.end - b.start);
      for (unsigned n = 0;; ++n) {
        const double runs = k.first + static_cast<double>(n) * k.interval;
        if (START_S + runs * (RUN_S + RUN_SLACK_S) + 10 > len) {
          break;
        }
        ++expected;
      }
      cycles_t prev = b.start;
      for (size_t i = 0; i < at.size(); ++i) {
        const double runs = i == 0 ? k.first : k.interval;
        const double gap = vm::to_seconds(at[i] - prev);
        on_time += gap >= runs * RUN_S - 1 && gap <= START_S + runs * (RUN_S + RUN_SLACK_S) ? 1 : 0;
        prev = at[i];
      }
      seen += static_cast<long>(at.size());
    }
    t.check(std::string("reports on air: ") + k.name + " (at least due / on its run)", std::to_string(expected),
            std::to_string(seen) + "/" + std::to_string(on_time), seen >= expected && on_time == seen);
  }
}

void check_telemetry_bits(const Seen& s, Table& t) {
  // The DS18B20 bits tell what the readings since the last report were
  // (all good, some failed, the last failed); the humidity bit, the last
  // BME280 reading. Reports whose readings straddle a change are not
  // checked. A reading comes every 65.5 s.
  const std::string own = own_name();
  const cycles_t READINGS = seconds(140);
  long dallas_checked = 0, dallas_ok = 0, humid_checked = 0, humid_ok = 0, reports = 0;
  for (const Boot& b : s.boots) {
    cycles_t prev = b.start;
    for (const Seen::Air& a : s.on_air) {
      const std::string info = info_of(a.tnc2);
      if (a.keyed < b.start || a.keyed >= b.end || source_of(a.tnc2) != own || info.rfind("T#", 0) != 0) {
        continue;
      }
      ++reports;
      const std::string bits = info.substr(info.rfind(',') + 1);
      const cycles_t from = prev > b.start + READINGS ? prev - READINGS : b.start;
      prev = a.keyed;
      if (bits.size() != 8) {
        continue;
      }
      // The power-on 85 degC is no reading, as a failed query is not.
      const std::string dallas = steady(s, "ds18b20", from, a.keyed);
      if (!dallas.empty()) {
        ++dallas_checked;
        dallas_ok += bits.substr(0, 3) == (dallas == "ok" ? "100" : "001") ? 1 : 0;
      }
      // A BME280 missing at start-up stays unavailable for the boot; a bad
      // calibration block, read once at start-up, spoils the pressure only.
      const auto missing = [](const std::string& mode) { return mode == "nack" || mode == "bus-low"; };
      const std::string at_start = steady(s, "bme280", b.start, b.start + seconds(5));
      const std::string bme = steady(s, "bme280", a.keyed > b.start + READINGS ? a.keyed - READINGS : b.start, a.keyed);
      if (!bme.empty() && bme != "zero-divisor" && !at_start.empty()) {
        ++humid_checked;
        const bool unavailable = missing(bme) || missing(at_start);
        humid_ok += (bits[4] == '1') == unavailable ? 1 : 0;
      }
    }
  }
  t.note("telemetry reports on air", reports);
  t.count("  DS18B20 bits as the failures (reports checked)", dallas_checked, dallas_ok);
  t.count("  humidity bit as the BME280's failures (reports checked)", humid_checked, humid_ok);
}

}  // namespace soak
