// Host ends of the virtual serial ports.
#include "devices/host_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "devices/host_tty.h"
#include "devices/station_devices.h"

namespace sim {

// --- In-memory pipe ------------------------------------------------------------------
UsartPipe::UsartPipe(vm::UsartModel& usart)
    : usart_(usart), line_(usart.on_transmit([this](uint8_t byte, vm::cycles_t at) {
        received_.push_back({byte, at});
      })) {}

std::vector<uint8_t> UsartPipe::received_bytes() const {
  std::vector<uint8_t> v;
  v.reserve(received_.size());
  for (const TimedByte& t : received_) {
    v.push_back(t.byte);
  }
  return v;
}

namespace {

// Bytes available on a non-blocking descriptor; 0 for none, -1 when the peer
// has gone or the descriptor failed.
ssize_t read_available(int fd, uint8_t* buffer, size_t n) {
  // A read of zero bytes returns 0, which would be taken below for a peer that has gone.
  if (n == 0) {
    return 0;
  }
  const ssize_t got = ::read(fd, buffer, n);
  if (got > 0) {
    return got;
  }
  // These errors only mean that nothing is there yet. A result of 0 is the end of the stream and
  // falls through to -1.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return 0;
  }
  return -1;
}

}  // namespace

// --- Pseudo-terminal -------------------------------------------------------------------
std::unique_ptr<PtyPort> PtyPort::open() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The slave can be opened only after grantpt and unlockpt have succeeded.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    // Printed before close, which could overwrite errno.
    std::perror("kiss-pty: posix_openpt");
    if (master >= 0) {
      ::close(master);
    }
    return nullptr;
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) {
    std::perror("kiss-pty: ptsname");
    ::close(master);
    return nullptr;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // KISS is binary: no echo, no line discipline, no translation.
  if (slave < 0 || !host_tty_make_raw(slave)) {
    std::perror("kiss-pty: slave");
    ::close(master);
    if (slave >= 0) {
      ::close(slave);
    }
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it. The port owns both
  // descriptors from here on.
  return std::unique_ptr<PtyPort>(new PtyPort(master, slave, name));
}

PtyPort::~PtyPort() {
  ::close(master_);
  ::close(slave_);
}

size_t PtyPort::read_some(uint8_t* buffer, size_t n) {
  // An error counts as no data: unlike the TCP port, there is no connection to drop.
  const ssize_t got = read_available(master_, buffer, n);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

void PtyPort::write_bytes(const uint8_t* data, size_t n) {
  if (::write(master_, data, n) < 0) {
    return;  // the terminal's buffer is full: the bytes are lost, as on a line
  }
}

// --- TCP server ------------------------------------------------------------------------
std::unique_ptr<TcpServerPort> TcpServerPort::listen_on(uint16_t port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    std::perror("kiss-tcp: socket");
    return nullptr;
  }
  // Lets a new run bind the same port while connections of an earlier run still linger in the
  // kernel.
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // the station's host link is not for the network
  socklen_t len = sizeof addr;
  // getsockname reads back the port really bound: for port 0 the kernel picks one, and addr then
  // holds it for port() and where().
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "kiss-tcp: cannot listen on 127.0.0.1:%u: %s\n", port, std::strerror(errno));
    ::close(listener);
    return nullptr;
  }
  int park[2];
  // Descriptors can be passed only over a Unix socket, and datagrams keep each tag byte together
  // with its descriptor. The receiving end is made non-blocking, as usually no client is parked.
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, park) != 0) {
    std::perror("kiss-tcp: socketpair");
    ::close(listener);
    return nullptr;
  }
  ::fcntl(park[1], F_SETFL, O_NONBLOCK);
  return std::unique_ptr<TcpServerPort>(new TcpServerPort(listener, ntohs(addr.sin_port), park[0], park[1]));
}

TcpServerPort::~TcpServerPort() {
  drop_client();
  ::close(listener_);
  ::close(park_send_);
  ::close(park_receive_);
}

std::string TcpServerPort::where() const { return "127.0.0.1:" + std::to_string(port_); }

// Keeps the client it has; another one waits in the listener's queue until drop_client has run.
// When nobody is waiting, accept4 fails at once and client_ stays negative.
void TcpServerPort::accept_client() {
  if (client_ >= 0) {
    return;
  }
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client_ >= 0) {
    // HostLink writes single bytes, which the kernel would otherwise hold back to gather into
    // larger packets.
    const int on = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::printf("kiss-tcp: client connected\n");
  }
}

void TcpServerPort::drop_client() {
  if (client_ >= 0) {
    ::close(client_);
    client_ = -1;
  }
}

size_t TcpServerPort::read_some(uint8_t* buffer, size_t n) {
  accept_client();
  if (client_ < 0) {
    return 0;
  }
  const ssize_t got = read_available(client_, buffer, n);
  if (got < 0) {
    drop_client();  // the client has gone; the next one may connect
    return 0;
  }
  return static_cast<size_t>(got);
}

void TcpServerPort::write_bytes(const uint8_t* data, size_t n) {
  accept_client();
  if (client_ < 0) {
    return;  // nobody listens: the bytes are lost, as on an unconnected line
  }
  // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
  // process; this way it is an error, handled below. A full send buffer loses the bytes but keeps
  // the client.
  const ssize_t sent = ::send(client_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    drop_client();
  }
}

namespace {
// A one-byte message with room for one passed file descriptor.
msghdr descriptor_message(iovec& iov, char* control, size_t control_len) {
  // The message only points at the caller's buffers, so they must outlive its use.
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = control_len;
  return msg;
}
}  // namespace

// Sends the client's descriptor into the socket pair. The kernel holds its own reference to the
// connection while the message is queued, so closing the descriptor here does not hang up on the
// client. Without a client nothing is queued.
void TcpServerPort::park_client() {
  if (client_ < 0) {
    return;
  }
  char tag = 'c';
  iovec iov{&tag, 1};
  // CMSG_SPACE includes the padding after the descriptor, while CMSG_LEN below does not. The
  // alignment is needed because the buffer is accessed as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = descriptor_message(iov, control, sizeof control);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &client_, sizeof(int));
  ::sendmsg(park_send_, &msg, MSG_DONTWAIT);
  drop_client();
}

void TcpServerPort::unpark_client() {
  char tag;
  iovec iov{&tag, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = descriptor_message(iov, control, sizeof control);
  // An empty queue returns at once and leaves client_ as it was. Close-on-exec belongs to the
  // descriptor and must be asked for again; non-blocking mode belongs to the open connection and
  // survives the passing.
  if (::recvmsg(park_receive_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) <= 0) {
    return;
  }
  const cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    // Closes a client still held before its descriptor is overwritten, which would leak it.
    drop_client();
    client_ = fd;
  }
}

// --- Polling in virtual time -----------------------------------------------------------
HostLink::HostLink(vm::UsartModel& usart, HostPort& port)
    : usart_(usart),
      port_(port),
      line_(usart.on_transmit([&port](uint8_t byte, vm::cycles_t) { port.write_bytes(&byte, 1); })) {
  // Starts the chain of polls; on_due keeps it going by scheduling itself each time.
  schedule(vm::now());
}

void HostLink::on_due(vm::cycles_t at) {
  // Read only when the line has drained, so that the host's bytes wait in the
  // kernel and enter the port at its rate.
  constexpr size_t LINE_BACKLOG_LOW = 2;
  // Bounds how much leaves the kernel in one poll; the rest stays there until the line has nearly
  // drained again.
  constexpr size_t READ_CHUNK = 16;
  if (usart_.line_backlog() < LINE_BACKLOG_LOW) {
    uint8_t buffer[READ_CHUNK];
    const size_t got = port_.read_some(buffer, sizeof buffer);
    usart_.inject(buffer, got);
  }
  schedule(at + usart_.char_time());
}

RealtimePacer::RealtimePacer() : wall_start_(std::chrono::steady_clock::now()), virtual_start_(vm::now()) {
  schedule(vm::now());
}

void RealtimePacer::on_due(vm::cycles_t at) {
  // Turns cycles into nanoseconds, multiplying first to keep fractions of a microsecond: at 24
  // cycles per microsecond, 36 cycles give 1500 ns, where dividing first would give 1000.
  const auto ahead = std::chrono::nanoseconds((at - virtual_start_) * 1000 / (vm::CORE_HZ / 1000000));
  // The target is counted from the fixed start, so oversleeping does not add up. If virtual time
  // lags behind the wall clock, this returns at once and the run catches up.
  std::this_thread::sleep_until(wall_start_ + ahead);
  schedule(at + vm::ms(1));
}

// --- velmora-sim ------------------------------------------------------------------------
namespace {

// State shared by the open, boot and end functions below; tcp and pty stay null unless they were
// asked for.
struct SimHostLink {
  HostLinkOptions options;
  std::unique_ptr<TcpServerPort> tcp;
  std::unique_ptr<PtyPort> pty;
  std::unique_ptr<RealtimePacer> pacer;  // of the current boot
};

SimHostLink& sim_host_link() {
  // Allocated and not deleted, so no static destructor closes the endpoints at exit.
  static SimHostLink* link = new SimHostLink();  // used until the process exits
  return *link;
}

}  // namespace

bool host_link_open(const HostLinkOptions& options) {
  SimHostLink& link = sim_host_link();
  link.options = options;
  if (options.realtime) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // an interactive user follows the output as it comes
  }
  if (options.kiss_tcp_port >= 0) {
    link.tcp = TcpServerPort::listen_on(static_cast<uint16_t>(options.kiss_tcp_port));
    if (!link.tcp) {
      return false;
    }
    std::printf("kiss-tcp: listening on %s\n", link.tcp->where().c_str());
  }
  if (options.kiss_pty) {
    link.pty = PtyPort::open();
    if (!link.pty) {
      return false;
    }
    std::printf("kiss-pty: %s\n", link.pty->where().c_str());
  }
  // A child process inherits text still in the buffer and could print it a second time.
  std::fflush(stdout);
  return true;
}

void host_link_boot(StationDevices& devices) {
  SimHostLink& link = sim_host_link();
  if (link.tcp) {
    // Taken up before the port is connected, so that a client kept from the last boot has its
    // place before a poll could accept a new one.
    link.tcp->unpark_client();
    devices.connect_host_port(*link.tcp);
  }
  if (link.pty) {
    devices.connect_host_port(*link.pty);
  }
  if (link.options.realtime) {
    // Made anew in each boot, because the constructor pairs the current wall time with the current
    // virtual time.
    link.pacer = std::make_unique<RealtimePacer>();
  }
}

// Only the TCP client needs parking, as it may have connected during the boot; both ends of the
// pseudo-terminal were opened before the first one.
void host_link_end() {
  if (sim_host_link().tcp) {
    sim_host_link().tcp->park_client();
  }
}

}  // namespace sim
