// velmora-sim's sensor-bus option: the station's Modbus requests reach a
// serial device (here a pseudo-terminal) in real time, and an answer from it
// reaches the station; a device that cannot be opened stops the run before
// it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"
#include "support/subprocess.h"

namespace {

const std::string SIM = std::string(VELMORA_HOST_BIN_DIR) + "/velmora-sim";

TEST(SimSensorBus, RequestsReachTheDeviceInRealTime) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  termios tio{};
  ASSERT_EQ(tcgetattr(master, &tio), 0);
  cfmakeraw(&tio);
  ASSERT_EQ(tcsetattr(master, TCSANOW, &tio), 0);
  fcntl(master, F_SETFL, O_NONBLOCK);

  Subprocess sim({SIM, "--no-pins", "--minutes", "0.1", "--sensor-bus", slave});
  ASSERT_TRUE(sim.started());
  // The first request, for block 1: slave 1, registers 0 to 4.
  const std::vector<uint8_t> expected{0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x85, 0xC9};
  std::vector<uint8_t> got;
  const auto start = std::chrono::steady_clock::now();
  while (got.size() < expected.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    uint8_t b[64];
    const ssize_t n = read(master, b, sizeof b);
    if (n > 0) {
      got.insert(got.end(), b, b + n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_GE(got.size(), expected.size()) << sim.output();
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 8), expected);
  EXPECT_GE(waited, std::chrono::milliseconds(10)) << "paced to the wall clock";
  close(master);
}

TEST(SimSensorBus, MissingDeviceStopsTheRun) {
  const ToolRun run = run_tool(SIM + " --minutes 0.01 --sensor-bus /nonexistent/tty 2>&1");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("sensor-bus: /nonexistent/tty"), std::string::npos) << run.output;
}

TEST(SimSensorBus, NotWithTheBuiltInSlave) {
  const ToolRun run = run_tool(SIM + " --minutes 0.01 --modbus-slave --sensor-bus /dev/null 2>&1");
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("both want the sensor bus"), std::string::npos) << run.output;
}

}  // namespace
