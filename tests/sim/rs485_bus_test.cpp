// The RS-485 sensor bus: what the station sends reaches the bus only while it
// drives PA8 high, and it hears the bus only while PA8 is low.
#include "devices/rs485_bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "board_pins.h"
#include "support/serial_bench.h"
#include "vm/board.h"
#include "vm/usart.h"

namespace {

constexpr uint8_t REQUEST[8] = {0x01, 0x04, 0x00, 0x00, 0x00, 0x02, 0x71, 0xCB};
constexpr uint8_t ANSWER[9] = {0x01, 0x04, 0x04, 0x00, 0x10, 0x00, 0x20, 0xFB, 0x9B};

uint8_t end_after_nine(uint8_t, const uint8_t*, uint16_t index) { return index == 8 ? 1 : 0; }

class Rs485 : public ::testing::Test {
 protected:
  void SetUp() override { serial_bench_bring_up(); }

  // A slave that answers once the request is complete, or already at its
  // first byte (a device that talks over the master).
  void exchange(bool answer_early) {
    slave = bus.on_station_byte([this, answer_early](uint8_t byte, vm::cycles_t) {
      heard.push_back(byte);
      if (heard.size() == (answer_early ? 1u : sizeof REQUEST)) {
        bus.device_send(ANSWER, sizeof ANSWER);
      }
    });
    std::memcpy(srl_usart2_tx_buffer, REQUEST, sizeof REQUEST);
    ASSERT_EQ(srl_start_tx(ctx, sizeof REQUEST), SRL_OK);
    for (int i = 0; i < 500 && ctx->srl_tx_state != SRL_TX_IDLE; ++i) {
      vm::run_for(vm::us(100));
    }
    ASSERT_EQ(ctx->srl_tx_state, SRL_TX_IDLE);
    ASSERT_EQ(srl_receive_data_with_callback(ctx, end_after_nine), SRL_OK);
    vm::run_for(vm::ms(30));
  }

  srl_context_t* const ctx = &main_wx_srl_ctx;
  sim::Rs485Bus bus{vm::usart2(), vm::board().gpio(board_pins[BOARD_RS485_TE].port),
                    board_pins[BOARD_RS485_TE].pin};
  std::vector<uint8_t> heard;
  vm::Subscription slave;
};

TEST_F(Rs485, RequestAndAnswer) {
  exchange(false);
  EXPECT_EQ(heard, std::vector<uint8_t>(REQUEST, REQUEST + sizeof REQUEST));
  EXPECT_EQ(ctx->srl_rx_state, SRL_RX_DONE);
  const uint8_t* got = srl_get_rx_buffer(ctx);
  EXPECT_EQ(std::vector<uint8_t>(got, got + srl_get_num_bytes_rxed(ctx)),
            std::vector<uint8_t>(ANSWER, ANSWER + sizeof ANSWER));
  EXPECT_EQ(bus.station_bytes_lost(), 0u);
  EXPECT_EQ(bus.device_bytes_lost(), 0u);
}

TEST_F(Rs485, WithoutTransmitEnableNothingReachesTheBus) {
  ctx->te_port = nullptr;
  exchange(false);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(bus.station_bytes_lost(), sizeof REQUEST);
}

TEST_F(Rs485, AnAnswerOverTheRequestIsNotHeard) {
  exchange(true);
  EXPECT_EQ(heard.size(), sizeof REQUEST);
  EXPECT_GT(bus.device_bytes_lost(), 0u);
  EXPECT_NE(ctx->srl_rx_state, SRL_RX_DONE);
}

}  // namespace
