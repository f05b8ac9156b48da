// Host ends of the virtual board's serial ports: an in-memory pipe for tests,
// and bridges to host file descriptors (a pseudo-terminal for serial KISS
// clients, a TCP server on the loopback interface) polled in virtual time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm/usart.h"

namespace sim {

class StationDevices;

struct TimedByte {
  uint8_t byte;
  vm::cycles_t at;  // end of its stop bits
};

// Test endpoint: keeps what the firmware sends and sends it bytes at the line rate.
class UsartPipe {
 public:
  // Wired to `usart` while it exists.
  explicit UsartPipe(vm::UsartModel& usart);
  UsartPipe(const UsartPipe&) = delete;
  UsartPipe& operator=(const UsartPipe&) = delete;
  void send(const std::vector<uint8_t>& bytes) { usart_.inject(bytes.data(), bytes.size()); }
  const std::vector<TimedByte>& received() const { return received_; }
  std::vector<uint8_t> received_bytes() const;
  void clear() { received_.clear(); }

 private:
  vm::UsartModel& usart_;
  std::vector<TimedByte> received_;
  vm::Subscription line_;
};

// A host file descriptor that carries the bytes of one serial port.
class HostPort {
 public:
  HostPort() = default;
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;
  virtual ~HostPort() = default;
  // Non-blocking: the bytes available now, at most `n`; 0 when there are none.
  virtual size_t read_some(uint8_t* buffer, size_t n) = 0;
  // Non-blocking: bytes the host cannot take now are dropped, as a serial
  // line without flow control would lose them.
  virtual void write_bytes(const uint8_t* data, size_t n) = 0;
  // Where a client finds this port, for the user.
  virtual std::string where() const = 0;
};

// Pseudo-terminal in raw mode. The slave side stays open here, so clients can
// come and go without the master seeing a hang-up.
class PtyPort : public HostPort {
 public:
  // Returns null (with a message on stderr) if no pty can be had.
  static std::unique_ptr<PtyPort> open();
  ~PtyPort() override;
  size_t read_some(uint8_t* buffer, size_t n) override;
  void write_bytes(const uint8_t* data, size_t n) override;
  std::string where() const override { return path_; }
  const std::string& path() const { return path_; }

 private:
  PtyPort(int master, int slave, std::string path) : master_(master), slave_(slave), path_(std::move(path)) {}
  int master_;
  int slave_;
  std::string path_;
};

// TCP server on 127.0.0.1 with one client at a time; a new client is taken
// once the previous one has gone.
class TcpServerPort : public HostPort {
 public:
  // Port 0 picks a free port. Returns null (with a message) on failure.
  static std::unique_ptr<TcpServerPort> listen_on(uint16_t port);
  ~TcpServerPort() override;
  size_t read_some(uint8_t* buffer, size_t n) override;
  void write_bytes(const uint8_t* data, size_t n) override;
  std::string where() const override;
  uint16_t port() const { return port_; }
  bool has_client() const { return client_ >= 0; }
  // Multi-boot runs: each boot is a process of its own, so the client
  // connection is parked in a socket pair made before the first boot and taken
  // up again by the next boot.
  void park_client();
  void unpark_client();

 private:
  TcpServerPort(int listener, uint16_t port, int park_send, int park_receive)
      : listener_(listener), port_(port), park_send_(park_send), park_receive_(park_receive) {}
  void accept_client();
  void drop_client();
  int listener_;
  uint16_t port_;
  int park_send_;
  int park_receive_;
  int client_ = -1;
};

// Polls a host port every character time of virtual time: what the host sent
// enters the USART's line at the line rate, what the firmware sends goes out
// at once.
class HostLink : public vm::Clocked {
 public:
  // Bridges while it exists.
  HostLink(vm::UsartModel& usart, HostPort& port);
  void on_due(vm::cycles_t at) override;

 private:
  vm::UsartModel& usart_;
  HostPort& port_;
  vm::Subscription line_;
};

// Paces virtual time to the wall clock (for interactive clients).
class RealtimePacer : public vm::Clocked {
 public:
  RealtimePacer();
  void on_due(vm::cycles_t at) override;

 private:
  std::chrono::steady_clock::time_point wall_start_;
  vm::cycles_t virtual_start_;
};

// velmora-sim's host link on USART1: the endpoints are opened once, before
// the first boot (each boot runs in a child process), and attached in every boot.
struct HostLinkOptions {
  long kiss_tcp_port = -1;  // -1: none; 0: any free port
  bool kiss_pty = false;
  bool realtime = false;
};
// Prints where clients connect; false (with a message) if an endpoint fails.
bool host_link_open(const HostLinkOptions& options);
// In each boot, after power-on: connects the endpoints to the boot's devices;
// and when the boot ends.
void host_link_boot(StationDevices& devices);
void host_link_end();

}  // namespace sim
