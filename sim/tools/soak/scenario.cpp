// velmora-soak's scenario, drawn from a seed.
#include "tools/soak/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "aprs/ax25.h"
#include "aprs/digi_dupe.h"
#include "devices/kiss_host.h"
#include "formats/tnc2.h"
#include "station_config.h"

namespace soak {

namespace {

// Wanted share of time with a signal on the channel. make_radio turns it into the mean silence
// after each burst.
constexpr double RADIO_LOAD = 0.30;

// Every draw advances the one engine, so adding, removing or reordering a draw changes everything
// drawn after it for the same seed.
class Random {
 public:
  explicit Random(uint64_t seed) : g_(seed) {}
  // The top 53 bits of the draw, scaled by 2^-53, give a fraction from 0 up to but not including
  // 1, which a double holds exactly.
  double uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(g_() >> 11) * 0x1.0p-53); }
  // Both ends are included, and hi must not be below lo. For integer(0, 9) the remainder is taken
  // by 10, giving 0 to 9.
  int integer(int lo, int hi) { return lo + static_cast<int>(g_() % static_cast<uint64_t>(hi - lo + 1)); }
  bool chance(double p) { return uniform(0, 1) < p; }
  // The upper limit keeps the logarithm's argument above zero and caps the result at about 13.8
  // times the mean.
  double exponential(double mean) { return -mean * std::log(1.0 - uniform(0, 0.999999)); }
  // Gives four to six characters, which fits the six that an AX.25 address has for a call.
  std::string call() {
    std::string c = "QX";
    c += static_cast<char>('0' + integer(0, 9));
    for (int i = 0, n = integer(1, 3); i < n; ++i) {
      c += static_cast<char>('A' + integer(0, 25));
    }
    return c;
  }
  std::string text(int n) {
    static const char CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,/-=!#";
    std::string s;
    for (int i = 0; i < n; ++i) {
      // sizeof counts the terminating NUL, so the last usable index is sizeof minus 2.
      s += CHARS[integer(0, static_cast<int>(sizeof CHARS) - 2)];
    }
    return s;
  }

 private:
  std::mt19937_64 g_;
};

// Only the call and SSID are carried over. The repeated mark is left behind, as the duplicate key
// has no use for it.
AX25Call call_of(const Address& a) {
  AX25Call c{};
  std::strncpy(c.call, a.call.c_str(), sizeof c.call);
  c.ssid = a.ssid;
  return c;
}

// A frame heard once more later: its sender again, another digipeater's
// repeat of it, or the sender's frame after only another digipeater's
// repeat of it was heard. Retries soon come inside the duplicate memory's
// window, late ones well outside it.
enum class CopyKind { Retry, ByOther, Original };
// "of" is the index of the first frame in Plan::radio. A copy goes out in the first burst that
// starts at or after due, and not at all if the plan ends before that.
struct Copy {
  cycles_t due = 0;
  uint32_t of = 0;
  CopyKind kind = CopyKind::Retry;
};

// Lays bursts one after another along t, so they never overlap. A frame's id is its index in
// p.radio, and copies_of grows in step with that vector.
void make_radio(Plan& p, Random& r) {
  const Address wide1{"WIDE1", 1}, wide1_used{"WIDE1", 0, true}, other_digi{"QX7DIG", 0, true};
  // Each copy of a frame ends in other blanks, which the memory ignores, so
  // that every frame on the channel has a TNC2 form of its own.
  const char* const blanks[] = {" ", "\r", "  ", "\r\n", " \r", "\n"};
  std::vector<Copy> copies;
  std::vector<unsigned> copies_of;  // per frame
  cycles_t t = seconds(r.uniform(5, 20));
  while (t < p.until) {
    RadioBurst b;
    sim::afsk_gen::Burst burst;
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& c) { return a.due < c.due; });
    // Looked at once per burst, and a copy travels alone. If two copies are due, the later one
    // waits for the next burst.
    const bool copy_now = !copies.empty() && copies.front().due <= t;
    const int n = copy_now ? 1 : r.chance(0.2) ? r.integer(2, 3) : 1;
    for (int i = 0; i < n; ++i) {
      RadioFrame f;
      const uint32_t id = static_cast<uint32_t>(p.radio.size());
      Address dst{"APRS"}, src;
      std::vector<Address> via;
      std::string info;
      if (copy_now) {
        const Copy c = copies.front();
        copies.erase(copies.begin());
        // This reference must not outlive the branch: the push_back into p.radio further down may
        // move the frames.
        const RadioFrame& o = p.radio[c.of];
        src = o.src;
        via = o.via;
        // The count picks the blank, so a frame's first copy gets a single space.
        info = o.info + blanks[copies_of[c.of]++ % (sizeof blanks / sizeof blanks[0])];
        if (c.kind == CopyKind::ByOther) {
          // The first entry is WIDE1-1 here, because only frames that ask get copies.
          // WIDE1-1,WIDE2-1 becomes QX7DIG*,WIDE1*,WIDE2-1.
          via.erase(via.begin());
          via.insert(via.begin(), {other_digi, wide1_used});
        } else if (c.kind == CopyKind::Original) {
          // Undoes the path given to the first frame below: QX7DIG*,WIDE1*,WIDE2-1 goes back to
          // WIDE1-1,WIDE2-1.
          via.erase(via.begin(), via.begin() + 2);
          via.insert(via.begin(), wide1);
        }
        f.copy_of = c.of;
        f.own = o.own;
        f.too_many_hops = o.too_many_hops;
      } else {
        // One draw chooses the path: 40% start with WIDE1-1, 20% have WIDE2-2 alone and the
        // remaining 40% have no path.
        const double path = r.uniform(0, 1);
        if (path < 0.25) {
          via = {wide1};
        } else if (path < 0.32) {
          via = {wide1, {"WIDE2", 1}};
        } else if (path < 0.38) {
          via = {wide1, {"WIDE2", 2}};
        } else if (path < 0.40) {
          via = {wide1, {"WIDE3", 3}};
          f.too_many_hops = true;
        } else if (path < 0.6) {
          via = {{"WIDE2", 2}};
        }
        // 0.40 must stay the upper bound of the branches that start with WIDE1-1, since the copy
        // code erases and replaces that first entry.
        const bool asks = path < 0.40;
        f.own = asks && r.chance(0.02);
        src = f.own ? Address{_CALL, _SSID} : Address{r.call(), static_cast<uint8_t>(r.integer(0, 15))};
        // The id makes each new frame's text unique, and the letter r keeps it apart from the
        // host's frames, which use h.
        info = "soak r" + std::to_string(id) + " " + r.text(r.integer(10, 80));
        if (asks && !f.own && r.chance(0.15)) {
          // Of these copies 40% are soon retries, 20% late ones, 20% another digipeater's repeat
          // and 20% the original after such a repeat. Due times count from the start of this
          // burst, not its end.
          const double kind = r.uniform(0, 1);
          if (kind < 0.4) {
            copies.push_back({t + seconds(r.uniform(3, 22)), id, CopyKind::Retry});
          } else if (kind < 0.6) {
            copies.push_back({t + seconds(r.uniform(40, 90)), id, CopyKind::Retry});
          } else if (kind < 0.8) {
            copies.push_back({t + seconds(r.uniform(1, 5)), id, CopyKind::ByOther});
          } else {
            // Only another digipeater's repeat is heard here, then the
            // sender's next try.
            via.erase(via.begin());
            via.insert(via.begin(), {other_digi, wide1_used});
            copies.push_back({t + seconds(r.uniform(3, 22)), id, CopyKind::Original});
          }
        }
      }
      // Worked out from the final path rather than taken from asks above, because the Original
      // case has by now replaced WIDE1-1 with used entries.
      f.asks = !via.empty() && via[0].call == "WIDE1" && via[0].ssid == 1 && !via[0].repeated;
      f.repeated_by_other = std::any_of(via.begin(), via.end(), [](const Address& a) { return a.repeated; });
      const AX25Call d = call_of(dst), sc = call_of(src);
      // The path is not part of the key, so a copy that came by another digipeater is not told
      // apart from its first frame by its path.
      f.key = digi_dupe_key(&d, &sc, reinterpret_cast<const uint8_t*>(info.data()), static_cast<uint16_t>(info.size()));
      f.bytes = sim::afsk_gen::ui_frame(dst, src, via, info);
      f.tnc2 = tnc2_of(f.bytes);
      burst.frames.push_back(f.bytes);
      // The closing flag of this frame: the bits of the burst cut after it.
      sim::afsk_gen::Burst upto = burst;
      upto.trailer_flags = 1;
      f.end = t + static_cast<cycles_t>(sim::afsk_gen::hdlc_bits(upto).size()) * SAMPLES_PER_BIT * SAMPLE_CYCLES;
      f.src = src;
      f.via = via;
      f.info = info;
      b.frames.push_back(id);
      p.radio.push_back(f);
      copies_of.push_back(0);
    }
    const std::vector<bool> bits = sim::afsk_gen::hdlc_bits(burst);
    if (r.chance(0.1)) {
      // One bit inside one frame, past the preamble: that frame's FCS fails.
      const size_t k = static_cast<size_t>(r.integer(0, n - 1));
      RadioFrame& f = p.radio[b.frames[k]];
      // Eight bits back from the frame's end is where its closing flag starts.
      const long end_bit = static_cast<long>((f.end - t) / (SAMPLES_PER_BIT * SAMPLE_CYCLES)) - 8;
      const long start_bit = k == 0 ? burst.preamble_flags * 8 + 8
                                    : static_cast<long>((p.radio[b.frames[k - 1]].end - t) / (SAMPLES_PER_BIT * SAMPLE_CYCLES));
      // Keeps at least 16 bits away from both ends. With a start of 400 and an end of 900, the
      // flipped bit lies between 416 and 883.
      b.flip_bit = start_bit + 16 + static_cast<long>(r.uniform(0, 1) * static_cast<double>(end_bit - start_bit - 32));
      f.damaged = true;
    }
    b.start = t;
    b.end = t + static_cast<cycles_t>(bits.size()) * SAMPLES_PER_BIT * SAMPLE_CYCLES;
    p.bursts.push_back(b);
    const double air = vm::to_seconds(b.end - b.start);
    // At a load of 0.30 the mean silence is 0.7/0.3 of the burst: 1.5 s on the air is followed by
    // 3.5 s on average, plus the fixed 0.05 s.
    t = b.end + seconds(0.05 + r.exponential(air * (1 - RADIO_LOAD) / RADIO_LOAD));
  }
}

void make_host(Plan& p, Random& r) {
  // Away now and then, for up to two minutes.
  for (cycles_t t = seconds(r.exponential(1800)); t < p.until; t += seconds(600 + r.exponential(1800))) {
    const cycles_t len = seconds(r.uniform(10, 120));
    p.host_away.push_back({t, t + len});
    t += len;
  }
  cycles_t t = seconds(r.uniform(10, 30));
  while (t < p.until) {
    // A turn that falls in an absence is skipped, not postponed.
    if (!p.host_away_at(t)) {
      HostSend s;
      s.at = t;
      const int n = r.chance(0.2) ? r.integer(2, 3) : 1;
      for (int i = 0; i < n; ++i) {
        const uint32_t id = static_cast<uint32_t>(p.host.size());
        HostFrame h;
        const double kind = r.uniform(0, 1);
        if (kind < 0.08) {
          h.kind = HostKind::Garbage;
          // Values up to 0xBF leave out the KISS framing bytes 0xC0 and 0xDB, so the garbage runs
          // on unbroken until the next FEND.
          s.raw.push_back(static_cast<uint8_t>(r.integer(1, 0xBF)));
          for (int j = 0, m = r.integer(1, 40); j < m; ++j) {
            s.raw.push_back(static_cast<uint8_t>(r.integer(1, 0xBF)));
          }
        } else {
          std::string info = "soak h" + std::to_string(id) + " " + r.text(r.integer(5, 60));
          if (r.chance(0.2)) {
            info += "\xC0\xDB";  // bytes the KISS framing escapes
          }
          const std::vector<Address> via = r.chance(0.5) ? std::vector<Address>{{"WIDE2", 1}} : std::vector<Address>{};
          const Bytes frame = sim::afsk_gen::ui_frame({"APRS"}, {"QX9HST", static_cast<uint8_t>(r.integer(0, 15))}, via, info);
          Bytes k = sim::kiss_wrap(frame);
          if (kind < 0.13) {
            // Cut inside the address field: the next FEND closes a frame
            // without the shape of one.
            h.kind = HostKind::Cut;
            // Two AX.25 addresses take 14 bytes, so at most 12 bytes can't hold them. The closing
            // FEND is cut off too.
            k.resize(static_cast<size_t>(r.integer(3, 12)));
          } else {
            // Only a whole frame gets its TNC2 text; garbage and cut ones go without.
            h.tnc2 = tnc2_of(frame);
          }
          s.raw.insert(s.raw.end(), k.begin(), k.end());
        }
        s.frames.push_back(id);
        p.host.push_back(h);
      }
      s.raw.push_back(0xC0);  // closes a garbage or cut tail
      p.sends.push_back(s);
    }
    t += seconds(r.exponential(40));
  }
}

void make_sensors(Plan& p, Random& r) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> sensors{
      {"ds18b20", {"absent", "stuck-low", "crc", "power-on-85"}},
      {"bme280", {"nack", "bus-low", "zero-divisor"}},
      {"dht22", {"silent", "stop-after-N", "bad-checksum"}}};
  for (const auto& [name, modes] : sensors) {
    // Starts at a random mode and then takes them in turn, so a sensor with enough faults shows
    // every mode before one comes again.
    size_t next = static_cast<size_t>(r.integer(0, static_cast<int>(modes.size()) - 1));
    // Faults of one sensor are at least 900 s apart, but those of different sensors may overlap.
    for (cycles_t t = seconds(r.uniform(600, 2400)); t < p.until;) {
      std::string mode = modes[next++ % modes.size()];
      if (mode == "stop-after-N") {
        mode = "stop-after-" + std::to_string(r.integer(1, 39));
      }
      const cycles_t len = seconds(r.uniform(900, 2400));
      p.faults.push_back({name, mode, {t, t + len}});
      t += len + seconds(r.uniform(900, 3600));
    }
  }
  for (cycles_t t = seconds(r.uniform(300, 1800)); t < p.until;) {
    const sim::ModbusFailure kinds[] = {sim::ModbusFailure::Silent, sim::ModbusFailure::Exception,
                                        sim::ModbusFailure::CorruptCrc, sim::ModbusFailure::StrayByte,
                                        sim::ModbusFailure::Slow};
    const cycles_t len = seconds(r.uniform(60, 600));
    // The range has to match the five entries of kinds. Each draw is independent, so a kind may
    // come twice running.
    p.modbus.push_back({kinds[r.integer(0, 4)], {t, t + len}});
    t += len + seconds(r.uniform(600, 2400));
  }
  double m_s = 3, deg = 200;
  for (cycles_t t = 0; t < p.until; t += seconds(r.uniform(120, 900))) {
    m_s = std::clamp(m_s + r.uniform(-2, 2), 0.0, 15.0);
    // Adding 360 first keeps fmod's argument positive: 10 degrees less 40 gives 330, not -30.
    deg = std::fmod(deg + r.uniform(-40, 40) + 360, 360);
    p.wind.push_back({t, m_s, deg});
  }
  std::ostringstream csv;
  double c = 12, hpa = 1012, pct = 60;
  // Runs one step further so that the last row is at or after the end of the plan: for 4000 s the
  // rows go up to 5400.
  for (double s = 0; s < vm::to_seconds(p.until) + 1800; s += 1800) {
    csv << s << ',' << c << ',' << hpa << ',' << pct << '\n';
    c = std::clamp(c + r.uniform(-1.5, 1.5), -20.0, 40.0);
    hpa = std::clamp(hpa + r.uniform(-1.5, 1.5), 970.0, 1040.0);
    pct = std::clamp(pct + r.uniform(-6, 6), 10.0, 99.0);
  }
  p.weather_csv = csv.str();
}

void make_resets(Plan& p, Random& r) {
  // One of each in the first hour, then one every hour or two.
  std::vector<ResetKind> first{ResetKind::PowerCycle, ResetKind::HardFault, ResetKind::Stall};
  std::shuffle(first.begin(), first.end(), std::mt19937(static_cast<uint32_t>(r.integer(0, 1 << 30))));
  std::vector<ResetEvent> events;
  for (size_t i = 0; i < first.size(); ++i) {
    // The three windows are 840 to 1080 s, 1740 to 1980 s and 2640 to 2880 s, so these resets are
    // at least 660 s apart.
    events.push_back({seconds(840 + 900 * static_cast<double>(i) + r.uniform(0, 240)), first[i]});
  }
  for (cycles_t t = seconds(3600 + r.uniform(1800, 5400)); t < p.until; t += seconds(r.uniform(2400, 7200))) {
    events.push_back({t, static_cast<ResetKind>(r.integer(0, 2))});
  }
  for (ResetEvent& e : events) {
    // Resets in the last minute are left out, so a short plan has fewer kinds: one of 1800 s keeps
    // only the first.
    if (e.at + seconds(60) < p.until) {
      // Counting the resets kept so far gives each its own address, whatever its kind: the third
      // gets 0x08001008.
      e.pc = 0x08001000u + 4u * static_cast<uint32_t>(p.resets.size());
      p.resets.push_back(e);
    }
  }
}

}  // namespace

const char* reset_kind_name(ResetKind k) {
  switch (k) {
    case ResetKind::PowerCycle:
      return "power cycle";
    case ResetKind::HardFault:
      return "hard fault";
    case ResetKind::Stall:
      return "stall";
  }
  return "?";
}

// Formats the encoded bytes rather than the fields they were built from, for radio and host frames
// alike.
std::string tnc2_of(const Bytes& frame) { return sim::tnc2_format_frame(frame.data(), frame.size()); }

// until has to be set first, as every step fills the time up to it. The steps share one Random, so
// their order is part of what a seed means.
Plan make_plan(double hours, uint64_t seed) {
  Plan p;
  p.until = seconds(hours * 3600);
  Random r(seed);
  make_radio(p, r);
  make_host(p, r);
  make_sensors(p, r);
  make_resets(p, r);
  return p;
}

}  // namespace soak
