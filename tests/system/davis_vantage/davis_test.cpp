// The Davis link's two queries against the console model on the host port
// of the virtual board: LOOP answers flagged for the loop's parser, RXCHECK
// parsed into the statistics, one query holding the port at a time.
#include <gtest/gtest.h>

#include "devices/davis_console.h"
#include "davis_vantage/davis.h"
#include "davis_vantage/davis_parsers.h"
#include "station_interface.h"
#include "support/serial_bench.h"

namespace {

class DavisLink : public ::testing::Test {
 protected:
  void SetUp() override {
    serial_bench_bring_up();
    console.loop.barometer = 29921;
    console.loop.wind_direction = 270;
    console.loop.wind_speed = 12;
    console.loop.day_rain = 300;
    ASSERT_EQ(davis_init(main_kiss_srl_ctx_ptr), DAVIS_OK);
  }
  // Steps both pollers, as the loop does, for `ms` of virtual time.
  void poll_for(uint64_t ms) {
    for (uint64_t t = 0; t < ms; ++t) {
      (void)davis_loop_packet_pooler(&loop_flag);
      (void)davis_rxcheck_packet_pooler();
      vm::run_for(vm::ms(1));
    }
  }
  sim::DavisConsole console{vm::usart1()};
  uint8_t loop_flag = 0;
};

TEST_F(DavisLink, LoopAnswerIsFlaggedAndParses) {
  davis_rx_check_state = DAVIS_QUERY_OK;  // only the LOOP query runs
  poll_for(300);
  ASSERT_EQ(loop_flag, 1);
  EXPECT_EQ(davis_loop_state, DAVIS_QUERY_OK);
  EXPECT_EQ(console.commands(), std::vector<std::string>{"LPS 2 1\n"});
  davis_loop_t out{};
  ASSERT_EQ(davis_parsers_loop(srl_get_rx_buffer(davis_serial_context), srl_get_num_bytes_rxed(davis_serial_context),
                               &out),
            DAVIS_PARSERS_OK);
  EXPECT_EQ(out.barometer, 29921);
  EXPECT_EQ(out.wind_direction, 270);
  EXPECT_EQ(out.wind_speed, 12);
  EXPECT_EQ(out.day_rain, 300);
  EXPECT_GT(davis_last_good_loop, 0u);
  // A trigger starts the next query and lowers the flag with its command.
  (void)davis_trigger_loop_packet();
  (void)davis_loop_packet_pooler(&loop_flag);
  EXPECT_EQ(loop_flag, 0);
}

TEST_F(DavisLink, DamagedLoopPacketIsRejectedByTheParser) {
  console.corrupt_crc = true;
  davis_rx_check_state = DAVIS_QUERY_OK;
  poll_for(300);
  ASSERT_EQ(loop_flag, 1) << "a whole answer is flagged whatever it holds";
  davis_loop_t out{};
  EXPECT_EQ(davis_parsers_loop(srl_get_rx_buffer(davis_serial_context), srl_get_num_bytes_rxed(davis_serial_context),
                               &out),
            DAVIS_PARSERS_CORRUPTED_CRC);
}

// Both queries wanted at once: LOOP first, RXCHECK once it has let go of the
// port; the short text answer ends by the inter-byte timeout.
TEST_F(DavisLink, RxcheckWaitsForTheLoopQueryAndParses) {
  (void)davis_loop_packet_pooler(&loop_flag);
  EXPECT_EQ(davis_global_state, DAVIS_GLOBAL_LOOP);
  EXPECT_EQ(davis_rxcheck_packet_pooler(), DAVIS_BUSY);
  poll_for(1500);
  EXPECT_EQ(loop_flag, 1);
  EXPECT_EQ(davis_rx_check_state, DAVIS_QUERY_OK);
  EXPECT_EQ(console.commands(), (std::vector<std::string>{"LPS 2 1\n", "RXCHECK\n"}));
  EXPECT_EQ(davis_base_total_packet_received, 21629);
  EXPECT_EQ(davis_base_total_packet_missed, 15);
  EXPECT_EQ(davis_base_resynchronizations, 0);
  EXPECT_EQ(davis_base_packets_in_the_row, 3204);
  EXPECT_EQ(davis_base_crc_errors, 128);
  EXPECT_GT(davis_last_good_rxcheck, 0u);
  EXPECT_EQ(davis_global_state, DAVIS_GLOBAL_IDLE_OR_BLOCKING);
}

// An answer too short to be the statistics ends the query instead of
// leaving it to judge a later answer on the port as its own.
TEST_F(DavisLink, ShortRxcheckAnswerEndsTheQuery) {
  console.rxcheck_text = "\n\rOK\n\r";
  davis_loop_state = DAVIS_QUERY_OK;
  poll_for(1000);
  EXPECT_EQ(davis_rx_check_state, DAVIS_QUERY_ERROR);
  EXPECT_EQ(davis_global_state, DAVIS_GLOBAL_IDLE_OR_BLOCKING);
  EXPECT_EQ(davis_base_total_packet_received, 0);
}

// Binding the link again (a restart of the link on the same RAM) starts
// both queries afresh: a query the silent console left holding the port
// would keep the other from ever running.
TEST_F(DavisLink, InitStartsBothQueriesAfresh) {
  console.silent = true;
  davis_loop_state = DAVIS_QUERY_OK;
  poll_for(1000);
  ASSERT_EQ(davis_global_state, DAVIS_GLOBAL_RXCHECK) << "a silent console leaves RXCHECK waiting";
  console.silent = false;
  ASSERT_EQ(davis_init(main_kiss_srl_ctx_ptr), DAVIS_OK);
  EXPECT_EQ(davis_global_state, DAVIS_GLOBAL_IDLE_OR_BLOCKING);
  EXPECT_EQ(davis_loop_state, DAVIS_QUERY_IDLE);
  EXPECT_EQ(davis_rx_check_state, DAVIS_QUERY_IDLE);
  poll_for(1500);
  EXPECT_EQ(loop_flag, 1);
  EXPECT_EQ(davis_rx_check_state, DAVIS_QUERY_OK);
}

TEST(DavisLinkUnbound, ConsoleNotAvailableEndsBothQueries) {
  davis_avaliable = 0;
  uint8_t flag = 1;
  EXPECT_EQ(davis_loop_packet_pooler(&flag), DAVIS_NOT_AVALIABLE);
  EXPECT_EQ(davis_loop_state, DAVIS_QUERY_ERROR);
  EXPECT_EQ(davis_loop_packet_pooler(&flag), DAVIS_OK);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(davis_rxcheck_packet_pooler(), DAVIS_NOT_AVALIABLE);
  EXPECT_EQ(davis_rx_check_state, DAVIS_QUERY_ERROR);
  EXPECT_EQ(davis_init(nullptr), DAVIS_WRONG_PARAMETER);
}

}  // namespace
