// The station's devices attach through one fixture and detach with it: the
// RS-485 transceiver keeps bus characters from the receiver while the station
// drives PA8, and once the fixture has gone nothing stands in the way.
#include "devices/station_devices.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/serial_bench.h"
#include "vm/usart.h"

namespace {

bool byte_received_while_driving() {
  GPIO_SetBits(GPIOA, GPIO_Pin_8);  // the station drives the bus
  (void)static_cast<uint32_t>(USART2->SR);
  (void)static_cast<uint32_t>(USART2->DR);
  const uint8_t byte = 0x42;
  vm::usart2().inject(&byte, 1);
  vm::run_for(vm::ms(5));
  return (USART2->SR & USART_SR_RXNE) != 0;
}

TEST(StationDevices, SensorBusTransceiverDetachesWithTheFixture) {
  serial_bench_bring_up();
  USART2->CR1 &= ~USART_CR1_RXNEIE;  // the driver's handler would take the byte
  auto devices = std::make_unique<sim::StationDevices>();
  EXPECT_FALSE(byte_received_while_driving());
  EXPECT_EQ(devices->sensor_bus().device_bytes_lost(), 1u);
  devices.reset();
  EXPECT_TRUE(byte_received_while_driving());
}

// The host model's listener on USART1 dies with it: with the sanitizer on, a
// listener left behind would be a use after free at the next byte.
TEST(StationDevices, HostModelDetachesWithTheFixture) {
  serial_bench_bring_up();
  auto devices = std::make_unique<sim::StationDevices>();
  sim::UsartPipe line(vm::usart1());
  const uint8_t first[] = {0xC0, 0x00, 0x41, 0xC0};
  std::memcpy(srl_usart1_tx_buffer, first, sizeof first);
  ASSERT_EQ(srl_start_tx(main_kiss_srl_ctx_ptr, sizeof first), SRL_OK);
  vm::run_for(vm::ms(10));
  ASSERT_EQ(devices->host().received().size(), 1u);
  EXPECT_EQ(devices->host().received()[0].data, std::vector<uint8_t>{0x41});
  devices.reset();
  ASSERT_EQ(srl_start_tx(main_kiss_srl_ctx_ptr, sizeof first), SRL_OK);
  vm::run_for(vm::ms(10));
  EXPECT_EQ(line.received_bytes().size(), 2 * sizeof first) << "the line itself carried on";
}

}  // namespace
