// Host ends of the serial port against real clients: a TCP client, socat and
// Dire Wolf's kissutil on the pseudo-terminal and on the TCP server, with a
// firmware-side echo behind the driver.
#include "devices/host_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "support/serial_bench.h"
#include "support/subprocess.h"
#include "vm/usart.h"

namespace {

const std::string FRAME("\xC0\x00"
                        "abc\xDB\xDC\xC0",
                        8);

int connect_loopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return -1;
  }
  return fd;
}

std::string read_available(int fd) {
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool have_program(const char* name) {
  return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

class HostLink : public ::testing::Test {
 protected:
  void SetUp() override {
    serial_bench_bring_up();
    echo.start();
  }

  // Runs the echo firmware until `done`; the host peers run in real time, so
  // the bound is on the wall clock (generous: a loaded machine is slow).
  bool serve_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      vm::run_for(vm::ms(5));
      echo.step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  SerialHostEcho echo;
};

TEST_F(HostLink, TcpClientsTakeTurns) {
  auto server = sim::TcpServerPort::listen_on(0);
  ASSERT_TRUE(server);
  sim::HostLink link(vm::usart1(), *server);
  for (int client = 0; client < 2; ++client) {
    const int fd = connect_loopback(server->port());
    ASSERT_GE(fd, 0);
    const std::string sent = "noise" + FRAME;
    ASSERT_EQ(send(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    std::string got;
    EXPECT_TRUE(serve_until([&] {
      got += read_available(fd);
      return got.size() >= FRAME.size();
    })) << "client " << client;
    EXPECT_EQ(got, FRAME) << "client " << client;
    close(fd);
  }
  EXPECT_EQ(echo.frames(), 2);
}

// A boot is a process of its own: the connection accepted in one boot is
// parked when it ends and taken up by the next.
TEST_F(HostLink, TcpClientSurvivesTheEndOfABoot) {
  auto server = sim::TcpServerPort::listen_on(0);
  ASSERT_TRUE(server);
  const int fd = connect_loopback(server->port());
  ASSERT_GE(fd, 0);
  const pid_t boot = fork();
  if (boot == 0) {
    uint8_t none[1];
    for (int i = 0; i < 2000 && !server->has_client(); ++i) {
      server->read_some(none, sizeof none);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server->park_client();
    _exit(server->has_client() ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(boot, &status, 0), boot);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  server->unpark_client();
  ASSERT_TRUE(server->has_client());

  sim::HostLink link(vm::usart1(), *server);
  ASSERT_EQ(send(fd, FRAME.data(), FRAME.size(), 0), static_cast<ssize_t>(FRAME.size()));
  std::string got;
  EXPECT_TRUE(serve_until([&] {
    got += read_available(fd);
    return got.size() >= FRAME.size();
  }));
  EXPECT_EQ(got, FRAME);
  close(fd);
}

TEST_F(HostLink, SocatOnThePseudoTerminal) {
  ASSERT_TRUE(have_program("socat")) << "socat (Debian package socat) is needed";
  auto pty = sim::PtyPort::open();
  ASSERT_TRUE(pty);
  sim::HostLink link(vm::usart1(), *pty);
  Subprocess socat({"socat", "-", pty->path() + ",raw,echo=0"});
  ASSERT_TRUE(socat.started());
  // One frame at a time: the echo re-arms only on its next pass.
  for (int n = 1; n <= 2; ++n) {
    socat.write_input("\x7E" + FRAME);
    EXPECT_TRUE(serve_until([&] { return socat.output().size() >= n * FRAME.size(); }));
  }
  EXPECT_EQ(socat.output(), FRAME + FRAME);
  EXPECT_EQ(echo.frames(), 2);
}

// kissutil frames what it is given as KISS, and prints what comes back.
class HostLinkKissutil : public HostLink, public ::testing::WithParamInterface<bool> {};

TEST_P(HostLinkKissutil, FramesComeBackThroughTheStation) {
  ASSERT_TRUE(have_program("kissutil")) << "kissutil (Debian package direwolf) is needed";
  const bool tcp = GetParam();
  std::unique_ptr<sim::HostPort> port;
  std::vector<std::string> argv{"kissutil"};
  if (tcp) {
    auto server = sim::TcpServerPort::listen_on(0);
    ASSERT_TRUE(server);
    argv.insert(argv.end(), {"-h", "127.0.0.1", "-p", std::to_string(server->port())});
    port = std::move(server);
  } else {
    auto pty = sim::PtyPort::open();
    ASSERT_TRUE(pty);
    argv.insert(argv.end(), {"-p", pty->path()});
    port = std::move(pty);
  }
  sim::HostLink link(vm::usart1(), *port);
  Subprocess kissutil(argv);
  ASSERT_TRUE(kissutil.started());
  const std::string monitor = "N0CALL-7>APRS,WIDE1-1:>test frame";
  const std::string expected = "[0] " + monitor;
  // kissutil opens its port on a thread of its own and drops what it is given
  // before: offer the frame again until one has come through.
  auto last_offer = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_TRUE(serve_until([&] {
    if (echo.frames() == 0 && std::chrono::steady_clock::now() - last_offer > std::chrono::milliseconds(300)) {
      kissutil.write_input(monitor + "\n");
      last_offer = std::chrono::steady_clock::now();
    }
    return kissutil.output().find(expected) != std::string::npos;
  })) << kissutil.output();
}

INSTANTIATE_TEST_SUITE_P(Endpoints, HostLinkKissutil, ::testing::Values(false, true),
                         [](const auto& param_info) { return std::string(param_info.param ? "Tcp" : "Pty"); });

}  // namespace
