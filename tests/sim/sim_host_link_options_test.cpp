// velmora-sim's host link options: where the endpoints are, and a client
// that connects while the station runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "devices/kiss_host.h"
#include "support/ax25_frames.h"
#include "support/subprocess.h"

namespace {

const std::string SIM = std::string(VELMORA_HOST_BIN_DIR) + "/velmora-sim";

// Waits (on the wall clock: the simulator is another process) for a line
// starting with `head`; returns the rest of that line, or "" if none came.
std::string wait_for(Subprocess& p, const std::string& head) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    const std::string& out = p.output();
    const size_t at = out.find(head);
    const size_t eol = at == std::string::npos ? at : out.find('\n', at);
    if (eol != std::string::npos) {
      const std::string rest = out.substr(at + head.size(), eol - at - head.size());
      return rest.empty() ? std::string("\n") : rest;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST(SimHostLink, PrintsTheEndpointsAndAcceptsAClient) {
  Subprocess sim({SIM, "--no-pins", "--minutes", "0.02", "--realtime", "--kiss-tcp", "0", "--kiss-pty"});
  ASSERT_TRUE(sim.started());
  const std::string port_text = wait_for(sim, "kiss-tcp: listening on 127.0.0.1:");
  ASSERT_FALSE(port_text.empty()) << sim.output();
  const int port = std::stoi(port_text);
  ASSERT_GT(port, 0);
  const std::string pty = wait_for(sim, "kiss-pty: ");
  ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << sim.output();
  EXPECT_EQ(access(pty.c_str(), R_OK | W_OK), 0) << pty;

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char frame[] = "\xC0\x00junk\xC0";
  EXPECT_EQ(send(fd, frame, sizeof frame - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof frame - 1));
  EXPECT_EQ(wait_for(sim, "end of run after "), "1 boot") << sim.output();
  close(fd);
}

int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Each boot is a process of its own; the client's connection outlives the
// first one and ends only with the run.
TEST(SimHostLink, TcpClientStaysConnectedThroughAReset) {
  Subprocess sim({SIM, "--no-pins", "--minutes", "0.05", "--realtime", "--kiss-tcp", "0", "--hardfault-at-ms", "1000"});
  ASSERT_TRUE(sim.started());
  const std::string port_text = wait_for(sim, "kiss-tcp: listening on 127.0.0.1:");
  ASSERT_FALSE(port_text.empty()) << sim.output();
  const int fd = connect_loopback(std::stoi(port_text));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(wait_for(sim, "boot 2 "), "(reset request)") << sim.output();
  // Whatever the boots sent (their position frames) is readable; the
  // connection itself is still open.
  char byte;
  ssize_t got = 0;
  errno = 0;
  while ((got = recv(fd, &byte, 1, MSG_DONTWAIT)) > 0) {
  }
  EXPECT_EQ(got, -1) << "the connection was closed by the reset";
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(wait_for(sim, "end of run after "), "2 boots") << sim.output();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  got = -1;
  while (got != 0 && std::chrono::steady_clock::now() < end) {
    got = recv(fd, &byte, 1, MSG_DONTWAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, 0) << "the connection ends with the run";
  close(fd);
}

TEST(SimHostLink, RejectsABadPort) {
  Subprocess sim({SIM, "--kiss-tcp", "70000"});
  EXPECT_NE(wait_for(sim, "velmora-sim: bad value for --kiss-tcp: 70000"), "") << sim.output();
}


// A live run without --minutes runs until stopped; a client that sends more
// at once than the host port's ring holds sees each refused frame reported
// as the station counts it, not only when the run ends.
TEST(SimHostLink, DropsAreToldWhenTheyHappen) {
  Subprocess sim({SIM, "--no-pins", "--monitor", "--realtime", "--kiss-tcp", "0"});
  ASSERT_TRUE(sim.started());
  const std::string port_text = wait_for(sim, "kiss-tcp: listening on 127.0.0.1:");
  ASSERT_FALSE(port_text.empty()) << sim.output();
  const int fd = connect_loopback(std::stoi(port_text));
  ASSERT_GE(fd, 0);
  ASSERT_NE(wait_for(sim, " host: "), "") << sim.output();  // its position, just before it listens to the host
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<uint8_t> burst;
  for (int i = 0; i < 12; ++i) {
    const std::vector<uint8_t> k = sim::kiss_wrap(ax25_frame("QX4AB", "APRS", std::vector<uint8_t>(150, 'a' + i)));
    burst.insert(burst.end(), k.begin(), k.end());
  }
  ASSERT_EQ(send(fd, burst.data(), burst.size(), MSG_NOSIGNAL), static_cast<ssize_t>(burst.size()));
  EXPECT_EQ(wait_for(sim, "host link: a host frame refused for want of room ("), "1 so far in this boot)")
      << sim.output();
  EXPECT_EQ(sim.output().find("end of run"), std::string::npos) << "still running:\n" << sim.output();
  sim.send_signal(SIGINT);
  EXPECT_EQ(sim.wait_exit(), 128 + SIGINT);
  EXPECT_NE(sim.output().find("host frames refused for want of room "), std::string::npos) << sim.output();
  close(fd);
}

}  // namespace
