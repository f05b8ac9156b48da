// velmora-sim's host link options: where the endpoints are, and a client
// that connects while the station runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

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

}  // namespace
