/*
 * Turns the messages of the station link into bytes and back, and moves them over a pair of
 * descriptors. Each encode function writes a struct's fields with Writer and the matching decode
 * reads them with Reader in the same order, so the two must change together. Link::send puts a
 * header before each payload and only collects the bytes until flush writes them. Link::receive
 * cuts whole messages out of a buffer that fill tops up from the pipe.
 */
#include "net/net_link.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::net {

namespace {

// The largest payload a message may have: a quantum of audio, a Start with
// its traffic, a transmission of many frames. More is a broken stream.
constexpr uint32_t PAYLOAD_MAX = 64u << 20;
// One type byte and the four bytes of the length.
constexpr size_t HEADER = 5;

// Appends fields without tags or padding. Numbers go in as they lie in memory, so both ends need
// the same byte order.
class Writer {
 public:
  explicit Writer(MessageType type) { m_.type = type; }
  void u8(uint8_t v) { m_.payload.push_back(v); }
  void u16(uint16_t v) { raw(&v, sizeof v); }
  void u32(uint32_t v) { raw(&v, sizeof v); }
  void u64(uint64_t v) { raw(&v, sizeof v); }
  void bytes(const Bytes& b) {
    u32(static_cast<uint32_t>(b.size()));
    m_.payload.insert(m_.payload.end(), b.begin(), b.end());
  }
  void raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    m_.payload.insert(m_.payload.end(), b, b + n);
  }
  Message take() { return std::move(m_); }

 private:
  Message m_;
};

// Reads a payload field by field; any read past the end marks it bad.
class Reader {
 public:
  explicit Reader(const Message& m) : p_(m.payload) {}
  // After a failed read the value is 0 and later reads fail too, so a decoder can read on and ask
  // done() once at the end.
  uint8_t u8() {
    uint8_t v = 0;
    raw(&v, sizeof v);
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    raw(&v, sizeof v);
    return v;
  }
  uint64_t u64() {
    uint64_t v = 0;
    raw(&v, sizeof v);
    return v;
  }
  Bytes bytes() {
    const uint32_t n = u32();
    // pos_ never passes the size, so the subtraction cannot wrap. The check comes before the copy,
    // so a false length allocates nothing.
    if (!ok_ || n > p_.size() - pos_) {
      ok_ = false;
      return {};
    }
    Bytes b(p_.begin() + static_cast<long>(pos_), p_.begin() + static_cast<long>(pos_ + n));
    pos_ += n;
    return b;
  }
  void raw(void* out, size_t n) {
    if (!ok_ || n > p_.size() - pos_) {
      ok_ = false;
      return;
    }
    std::memcpy(out, p_.data() + pos_, n);
    pos_ += n;
  }
  // Every field read and nothing left over.
  bool done() const { return ok_ && pos_ == p_.size(); }
  // Lets a loop over a counted list stop at the first failed read instead of running on to a false
  // count.
  bool ok() const { return ok_; }

 private:
  // Not a copy: the message must outlive the reader.
  const Bytes& p_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// An empty vector stands for a silent quantum and costs nine payload bytes, the last a flag of 0.
// Any other must hold QUANTUM_SAMPLES values, since that many are copied whatever its size.
template <class T>
Message encode_audio(MessageType type, uint64_t quantum, const std::vector<T>& samples) {
  Writer w(type);
  w.u64(quantum);
  w.u8(samples.empty() ? 0 : 1);
  if (!samples.empty()) {
    w.raw(samples.data(), QUANTUM_SAMPLES * sizeof(T));
  }
  return w.take();
}

template <class T>
bool decode_audio(const Message& m, MessageType type, Audio& a, std::vector<T>& samples) {
  // Samples of both kinds are 16 bits wide, so the payload's length cannot tell Input from End.
  if (m.type != type) {
    return false;
  }
  Reader r(m);
  a.quantum = r.u64();
  samples.clear();
  if (r.u8() != 0) {
    samples.resize(QUANTUM_SAMPLES);
    r.raw(samples.data(), QUANTUM_SAMPLES * sizeof(T));
  }
  return r.done();
}

}  // namespace

Message encode(const Start& s) {
  Writer w(MessageType::Start);
  w.u64(s.boot_at);
  w.u64(s.until);
  w.u8(s.full_duplex ? 1 : 0);
  w.u64(s.stats_at);
  w.u32(static_cast<uint32_t>(s.traffic.size()));
  for (const HostSend& h : s.traffic) {
    w.u64(h.at);
    w.bytes(h.kiss);
  }
  w.u32(static_cast<uint32_t>(s.resets.size()));
  for (const vm::cycles_t t : s.resets) {
    w.u64(t);
  }
  return w.take();
}

// As with the other decoders, the output may be partly overwritten when this returns false.
bool decode(const Message& m, Start& s) {
  if (m.type != MessageType::Start) {
    return false;
  }
  Reader r(m);
  s.boot_at = r.u64();
  s.until = r.u64();
  s.full_duplex = r.u8() != 0;
  s.stats_at = r.u64();
  const uint32_t n = r.u32();
  s.traffic.clear();
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    HostSend h;
    h.at = r.u64();
    h.kiss = r.bytes();
    s.traffic.push_back(std::move(h));
  }
  const uint32_t resets = r.u32();
  s.resets.clear();
  for (uint32_t i = 0; i < resets && r.ok(); ++i) {
    s.resets.push_back(r.u64());
  }
  return r.done();
}

// Text travels as counted bytes: QX1CC with its SSID gives 4 + 5 + 1 = 10 payload bytes, 15 with
// the header.
Message encode(const Hello& h) {
  Writer w(MessageType::Hello);
  w.bytes(Bytes(h.call.begin(), h.call.end()));
  w.u8(h.ssid);
  return w.take();
}

bool decode(const Message& m, Hello& h) {
  if (m.type != MessageType::Hello) {
    return false;
  }
  Reader r(m);
  const Bytes call = r.bytes();
  h.call.assign(call.begin(), call.end());
  h.ssid = r.u8();
  return r.done();
}

Message encode(const Boot& b) {
  Writer w(MessageType::Boot);
  w.u64(b.at);
  w.bytes(Bytes(b.cause.begin(), b.cause.end()));
  return w.take();
}

bool decode(const Message& m, Boot& b) {
  if (m.type != MessageType::Boot) {
    return false;
  }
  Reader r(m);
  b.at = r.u64();
  const Bytes cause = r.bytes();
  b.cause.assign(cause.begin(), cause.end());
  return r.done();
}

Message encode(const Air& a) {
  Writer w(MessageType::Air);
  w.u64(a.keyed_at);
  w.u64(a.released_at);
  w.u32(static_cast<uint32_t>(a.frames.size()));
  for (const AirFrame& f : a.frames) {
    w.u64(f.end);
    w.bytes(f.bytes);
  }
  return w.take();
}

bool decode(const Message& m, Air& a) {
  if (m.type != MessageType::Air) {
    return false;
  }
  Reader r(m);
  a.keyed_at = r.u64();
  a.released_at = r.u64();
  const uint32_t n = r.u32();
  a.frames.clear();
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    AirFrame f;
    // The message does not carry a frame's own start, so each frame gets the time of keying.
    f.at = a.keyed_at;
    f.end = r.u64();
    f.bytes = r.bytes();
    a.frames.push_back(std::move(f));
  }
  return r.done();
}

Message encode(const HostFrame& h) {
  Writer w(MessageType::Host);
  w.u64(h.at);
  w.u8(h.command);
  w.bytes(h.data);
  return w.take();
}

bool decode(const Message& m, HostFrame& h) {
  if (m.type != MessageType::Host) {
    return false;
  }
  Reader r(m);
  h.at = r.u64();
  h.command = r.u8();
  h.data = r.bytes();
  return r.done();
}

Message encode_input(const Audio& a) { return encode_audio(MessageType::Input, a.quantum, a.codes); }
Message encode_end(const Audio& a) { return encode_audio(MessageType::End, a.quantum, a.levels); }
bool decode_input(const Message& m, Audio& a) { return decode_audio(m, MessageType::Input, a, a.codes); }
bool decode_end(const Message& m, Audio& a) { return decode_audio(m, MessageType::End, a, a.levels); }

// The peer sees nothing before flush, so a side that is about to wait for an answer has to flush
// first.
void Link::send(const Message& m) {
  const auto length = static_cast<uint32_t>(m.payload.size());
  out_buffer_.push_back(static_cast<uint8_t>(m.type));
  const auto* l = reinterpret_cast<const uint8_t*>(&length);
  out_buffer_.insert(out_buffer_.end(), l, l + sizeof length);
  out_buffer_.insert(out_buffer_.end(), m.payload.begin(), m.payload.end());
}

bool Link::flush() {
  size_t done = 0;
  while (done < out_buffer_.size()) {
    // write may take only part of the buffer; the loop goes on from there.
    const ssize_t n = ::write(out_, out_buffer_.data() + done, out_buffer_.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      error_ = std::string("write: ") + std::strerror(errno);
      // A later flush would start from the front again and repeat bytes the peer may already have.
      out_buffer_.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  out_buffer_.clear();
  return true;
}

// Makes at least `need` bytes available from in_pos_ on. It may move the buffer and set in_pos_ to
// 0, so offsets and iterators taken before the call no longer hold.
bool Link::fill(size_t need) {
  if (in_buffer_.size() - in_pos_ >= need) {
    return true;
  }
  // What is left of the last read moves to the front before the next.
  in_buffer_.erase(in_buffer_.begin(), in_buffer_.begin() + static_cast<long>(in_pos_));
  in_pos_ = 0;
  while (in_buffer_.size() < need) {
    uint8_t chunk[16384];
    const ssize_t n = ::read(in_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      error_ = n == 0 ? "end of stream" : std::string("read: ") + std::strerror(errno);
      return false;
    }
    // A read may bring more than was needed; the rest stays for the next message.
    in_buffer_.insert(in_buffer_.end(), chunk, chunk + n);
  }
  return true;
}

bool Link::receive(Message& m) {
  if (!fill(HEADER)) {
    return false;
  }
  uint32_t length = 0;
  std::memcpy(&length, in_buffer_.data() + in_pos_ + 1, sizeof length);
  const auto type = in_buffer_[in_pos_];
  // Checked before waiting for the payload, as a false length would make fill block or buffer far
  // too much. The range relies on Start and Boot being the first and last types.
  if (type < static_cast<uint8_t>(MessageType::Start) || type > static_cast<uint8_t>(MessageType::Boot) ||
      length > PAYLOAD_MAX) {
    error_ = "broken stream";
    return false;
  }
  // The header is counted again because in_pos_ still points at it.
  if (!fill(HEADER + length)) {
    return false;
  }
  m.type = static_cast<MessageType>(type);
  // Taken only now, since fill may have moved the buffer.
  const auto first = in_buffer_.begin() + static_cast<long>(in_pos_ + HEADER);
  m.payload.assign(first, first + length);
  in_pos_ += HEADER + length;
  return true;
}

}  // namespace sim::net
