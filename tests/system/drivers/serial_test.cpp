// Serial port driver on the virtual USARTs: receive and transmit state
// machines, timeouts, transmit delay with RS-485 enable, overrun.
#include "drivers/serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "devices/host_link.h"
#include "it_handlers.h"
#include "support/cases.h"
#include "support/board_pin_probe.h"
#include "support/serial_bench.h"
#include "vm/board.h"
#include "vm/usart.h"

namespace {

using ::PrintTo;

using LineByte = sim::TimedByte;

constexpr uint8_t FEND = 0xC0;
// 9600 baud at 24 MHz: a bit is 2500 cycles.
constexpr vm::cycles_t BIT = 2500;
// One start bit, eight data bits and one stop bit: 25000 cycles, a little over a millisecond.
constexpr vm::cycles_t CHAR_8N1 = 10 * BIT;
// The second stop bit makes it 27500 cycles.
constexpr vm::cycles_t CHAR_8N2 = 11 * BIT;

// Both ports set up as start-up does, with the 10 ms tick running.
class Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    serial_bench_bring_up();
  }

  // Runs until `done` holds, at most `limit` of virtual time.
  static bool run_until(const std::function<bool()>& done, vm::cycles_t limit) {
    const vm::cycles_t end = vm::now() + limit;
    // The condition is looked at only between steps of 100 us, so its coming true may be noticed
    // that much late. Tests that need exact times take them from the bytes recorded on the line.
    while (!done() && vm::now() < end) {
      vm::run_for(vm::us(100));
    }
    // Tells the two ways out of the loop apart: true if the condition holds, false if the limit
    // ran out.
    return done();
  }

  // Sends bytes to a port at the line rate and lets them all arrive.
  static void send_to(vm::UsartModel& usart, const std::vector<uint8_t>& data) {
    usart.inject(data.data(), data.size());
    run_until([&] { return usart.line_backlog() == 0; }, vm::ms(2000));
    // An empty backlog means that the last byte has arrived; the extra 200 us leave the driver's
    // interrupt time to take it.
    vm::run_for(vm::us(200));
  }

  // Copies what the reception holds so far, so it can also be used on one that is still running or
  // has failed.
  static std::vector<uint8_t> received(srl_context_t* ctx) {
    const uint8_t* b = srl_get_rx_buffer(ctx);
    return {b, b + srl_get_num_bytes_rxed(ctx)};
  }

  srl_context_t* const host = &main_kiss_srl_ctx;
  srl_context_t* const bus = &main_wx_srl_ctx;
  sim::UsartPipe host_pipe{vm::usart1()};
  sim::UsartPipe bus_pipe{vm::usart2()};
  // These bind to the pipes' own lists and so follow later bytes. The pipes must stay declared
  // above them, as members are initialised in that order.
  const std::vector<LineByte>& host_line = host_pipe.received();
  const std::vector<LineByte>& bus_line = bus_pipe.received();
};

// --- Set-up ---------------------------------------------------------------------

TEST_F(Serial, InitSetsTheLineAndASecondInitChangesNothing) {
  // 24 MHz divided by 9600 baud is 2500.
  EXPECT_EQ(USART1->BRR, 2500u);
  EXPECT_EQ(USART2->BRR, 2500u);
  EXPECT_EQ(USART1->CR2 & USART_CR2_STOP_MASK, uint32_t{USART_StopBits_1});
  EXPECT_EQ(USART2->CR2 & USART_CR2_STOP_MASK, uint32_t{USART_StopBits_2});
  // The mask names more bits than are expected: the transmitter must be off, and the character
  // must have eight bits and no parity.
  EXPECT_EQ(USART1->CR1 & (USART_CR1_UE | USART_CR1_RE | USART_CR1_TE | USART_CR1_M | USART_CR1_PCE),
            USART_CR1_UE | USART_CR1_RE);
  EXPECT_TRUE(vm::is_enabled(USART1_IRQn));
  EXPECT_TRUE(vm::is_enabled(USART2_IRQn));
  EXPECT_EQ(host->srl_rx_state, SRL_RX_IDLE);
  EXPECT_EQ(host->srl_tx_state, SRL_TX_IDLE);
  EXPECT_EQ(bus->te_port, GPIOA);  // set after srl_init; a second init must not clear it

  // Asks for other settings on purpose. At 19200 baud the divider would be 1250, so an init that
  // was carried out would show in BRR as well as in the stop bits.
  srl_init(bus, USART2, srl_usart2_rx_buffer, RX_BUFFER_2_LN, srl_usart2_tx_buffer, TX_BUFFER_2_LN, 19200, 1);
  EXPECT_EQ(USART2->BRR, 2500u);
  EXPECT_EQ(USART2->CR2 & USART_CR2_STOP_MASK, uint32_t{USART_StopBits_2});
  EXPECT_EQ(bus->te_port, GPIOA);
}

struct StopBitsCase {
  // The driver's own code, not a number of bits: 3 selects half a stop bit and 4 one and a half,
  // while the values outside 1 to 4 in the table fall back to one.
  uint8_t stop_bits;
  uint16_t field;
  vm::cycles_t char_time;
};

// GoogleTest finds this by its name and uses it in failure messages. The conversion to int prints
// the code as a number rather than as a character.
void PrintTo(const StopBitsCase& c, std::ostream* os) { *os << "stop_bits " << int{c.stop_bits}; }

class SerialStopBits : public Serial, public ::testing::WithParamInterface<StopBitsCase> {};

TEST_P(SerialStopBits, GiveTheCharacterItsDuration) {
  const StopBitsCase c = GetParam();
  srl_context_t ctx{};
  srl_init(&ctx, USART2, srl_usart2_rx_buffer, RX_BUFFER_2_LN, srl_usart2_tx_buffer, TX_BUFFER_2_LN, 9600,
           c.stop_bits);
  main_wx_srl_ctx_ptr = &ctx;
  EXPECT_EQ(USART2->CR2 & USART_CR2_STOP_MASK, uint32_t{c.field});
  EXPECT_EQ(vm::usart2().char_time(), c.char_time);
  uint8_t data[] = {0x55, 0xAA, 0x0F};
  (void)srl_send_data(&ctx, data, 1, sizeof data, 0);
  ASSERT_TRUE(run_until([&] { return ctx.srl_tx_state == SRL_TX_IDLE; }, vm::ms(50)));
  ASSERT_EQ(bus_line.size(), 3u);
  EXPECT_EQ(bus_line[1].at - bus_line[0].at, c.char_time);
  EXPECT_EQ(bus_line[2].at - bus_line[1].at, c.char_time);
}

// With half a stop bit a character has 1 + 8 + 0.5 = 9.5 bits, or 23750 cycles; with one and a
// half it has 10.5 bits, or 26250.
INSTANTIATE_TEST_SUITE_P(Table, SerialStopBits,
                         ::testing::Values(StopBitsCase{1, USART_StopBits_1, 10 * BIT},
                                           StopBitsCase{2, USART_StopBits_2, 11 * BIT},
                                           StopBitsCase{3, USART_StopBits_0_5, 9 * BIT + BIT / 2},
                                           StopBitsCase{4, USART_StopBits_1_5, 10 * BIT + BIT / 2},
                                           StopBitsCase{0, USART_StopBits_1, 10 * BIT},
                                           StopBitsCase{9, USART_StopBits_1, 10 * BIT}),
                         [](const auto& param_info) { return "StopBits" + std::to_string(param_info.param.stop_bits); });

// --- Start and stop bytes -------------------------------------------------------

struct FramedCase {
  const char* name;
  std::vector<uint8_t> line;
  srl_rx_state_t state;
  // The bytes expected in the buffer, with the start and stop bytes still around them.
  std::vector<uint8_t> frame;
};


class SerialFramed : public Serial, public ::testing::WithParamInterface<FramedCase> {};

TEST_P(SerialFramed, KissStyleReception) {
  const FramedCase& c = GetParam();
  ASSERT_EQ(srl_receive_data(host, 120, FEND, FEND, 0, 0, 0), SRL_OK);
  // A request with a start byte waits in a state of its own; one without goes to SRL_RXING at
  // once, before any byte has come.
  EXPECT_EQ(host->srl_rx_state, SRL_WAITING_TO_RX);
  send_to(vm::usart1(), c.line);
  EXPECT_EQ(host->srl_rx_state, c.state);
  EXPECT_EQ(received(host), c.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialFramed,
    ::testing::Values(
        FramedCase{"LeadingNoiseIsDiscarded", {0x01, 0x7E, FEND, 0x00, 0x41, 0x42, FEND, 0x99}, SRL_RX_DONE,
                   {FEND, 0x00, 0x41, 0x42, FEND}},
        FramedCase{"TwoFendsInARowAreATwoByteFrame", {FEND, FEND, 0x00, 0x41}, SRL_RX_DONE, {FEND, FEND}},
        FramedCase{"UnfinishedFrameKeepsReceiving", {FEND, 0x00, 0x41}, SRL_RXING, {FEND, 0x00, 0x41}},
        FramedCase{"NoStartByteNothingStored", {0x00, 0x41, 0x42}, SRL_WAITING_TO_RX, {}}),
    case_name);

TEST_F(Serial, ReceptionEndsAtItsCountWithoutStopByte) {
  // Two bytes more than the count, so that the test also sees the surplus being dropped.
  std::vector<uint8_t> frame(122, 0x55);
  frame[0] = FEND;
  ASSERT_EQ(srl_receive_data(host, 120, FEND, FEND, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), frame);
  EXPECT_EQ(host->srl_rx_state, SRL_RX_DONE);
  EXPECT_EQ(srl_get_num_bytes_rxed(host), 120);
  EXPECT_EQ((USART1->CR1 & (USART_CR1_RE | USART_CR1_RXNEIE)), 0u) << "receiver stays off until re-armed";
}

// The host link's longest frame: a KISS buffer holds fewer than 300 bytes as
// received, and the serial buffer has room for all of them.
TEST_F(Serial, HostReceptionTakesAFrameOf299Bytes) {
  // One byte less than the 300 asked for, so it is the closing FEND that ends the reception and
  // not the count.
  std::vector<uint8_t> frame(299, 0x41);
  frame.front() = FEND;
  frame.back() = FEND;
  frame[45] = 0x01;  // where an 8-bit default length position would land: (300 + 1) mod 256
  ASSERT_EQ(srl_receive_data(host, 300, FEND, FEND, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), frame);
  EXPECT_EQ(host->srl_rx_state, SRL_RX_DONE);
  EXPECT_EQ(received(host), frame);
}

TEST_F(Serial, RefusedReceptionRequests) {
  std::memset(srl_usart1_rx_buffer, 0x77, RX_BUFFER_1_LN);
  // The count has to stay below the size of the buffer, so the size itself is already refused.
  EXPECT_EQ(srl_receive_data(host, RX_BUFFER_1_LN, FEND, FEND, 0, 0, 0), SRL_DATA_TOO_LONG);
  EXPECT_EQ(srl_usart1_rx_buffer[0], 0x77) << "a request that does not fit leaves the buffer alone";
  EXPECT_EQ(srl_receive_data(host, -1, 0, 0, 0, 0, 0), SRL_DATA_TOO_LONG);
  // Two bytes leave nothing between a start and a stop byte, and the driver refuses that
  // combination.
  EXPECT_EQ(srl_receive_data(host, 2, FEND, FEND, 0, 0, 0), SRL_WRONG_PARAMS_COMBINATION);
  // Checked after the refusals: none of them may leave the port half armed.
  EXPECT_EQ(host->srl_rx_state, SRL_RX_IDLE);
  EXPECT_EQ(srl_receive_data_with_callback(host, nullptr), SRL_WRONG_PARAMS_COMBINATION);
  EXPECT_EQ(srl_receive_data_with_callback(nullptr, [](uint8_t, const uint8_t*, uint16_t) -> uint8_t { return 0; }),
            SRL_WRONG_PARAMS_COMBINATION);

  ASSERT_EQ(srl_receive_data(host, 10, 0, 0, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), {1, 2});
  // Once a byte has been stored, a new request is turned away and the bytes so far are kept.
  // Before the start byte a new request is accepted instead, as RearmWhileWaitingForTheStartByte
  // shows.
  EXPECT_EQ(srl_receive_data(host, 10, 0, 0, 0, 0, 0), SRL_BUSY);
  EXPECT_EQ(received(host), (std::vector<uint8_t>{1, 2}));
}

TEST_F(Serial, RearmWhileWaitingForTheStartByte) {
  ASSERT_EQ(srl_receive_data(host, 120, FEND, FEND, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), {0x01, 0x02});
  // The second request replaces the first one whole, stop byte included. The later FEND is
  // therefore plain data, and the count of 4 ends the frame before 0x12.
  ASSERT_EQ(srl_receive_data(host, 4, FEND, 0, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), {FEND, 0x10, FEND, 0x11, 0x12});
  EXPECT_EQ(host->srl_rx_state, SRL_RX_DONE);
  EXPECT_EQ(received(host), (std::vector<uint8_t>{FEND, 0x10, FEND, 0x11}));
}

// After srl_init the receiver runs with its interrupt off: the first early
// byte waits for the first reception; the ones after it end in an overrun
// and are lost.
TEST_F(Serial, BytesBeforeTheFirstReception) {
  send_to(vm::usart1(), {0x31});
  send_to(vm::usart2(), {0x41, 0x42, 0x43});
  ASSERT_EQ(srl_receive_data(host, 3, 0, 0, 0, 0, 0), SRL_OK);
  ASSERT_EQ(srl_receive_data(bus, 3, 0, 0, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), {0x32, 0x33});
  send_to(vm::usart2(), {0x44, 0x45, 0x46});
  // The early 0x31 counts as the first of the three bytes, so two more complete the frame.
  EXPECT_EQ(received(host), (std::vector<uint8_t>{0x31, 0x32, 0x33}));
  // 0x41 was held in the data register, 0x42 and 0x43 were lost, and 0x46 comes after the count
  // has been reached.
  EXPECT_EQ(received(bus), (std::vector<uint8_t>{0x41, 0x44, 0x45}));
}

// --- Length field and plain receptions ------------------------------------------

struct LengthCase {
  const char* name;
  // Position of the length byte, counted from zero, so 2 is the third byte. With 0 for both this
  // and the modifier there is no length field.
  uint8_t len_addr;
  // Added to the received length to give the whole frame's size: for 10 and 5 the reception ends
  // at 15 bytes.
  uint8_t len_modifier;
  std::vector<uint8_t> head;  // the rest of the 40 bytes sent are 0x11
  srl_rx_state_t state;
  uint16_t count;
};


class SerialLength : public Serial, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(SerialLength, FieldDecidesTheEnd) {
  const LengthCase& c = GetParam();
  std::vector<uint8_t> line(40, 0x11);
  std::copy(c.head.begin(), c.head.end(), line.begin());
  // The count of 30 is an upper end that a valid length field brings forward.
  ASSERT_EQ(srl_receive_data(bus, 30, 0, 0, 0, c.len_addr, c.len_modifier), SRL_OK);
  send_to(vm::usart2(), line);
  EXPECT_EQ(bus->srl_rx_state, c.state);
  EXPECT_EQ(srl_get_num_bytes_rxed(bus), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialLength,
    ::testing::Values(LengthCase{"TenPlusFiveIsFifteen", 2, 5, {0xAA, 0xBB, 10}, SRL_RX_DONE, 15},
                      LengthCase{"SumReachingTheBufferFails", 2, 5, {0xAA, 0xBB, RX_BUFFER_2_LN - 5}, SRL_RX_ERROR, 3},
                      LengthCase{"NoWrapAtEightBits", 2, 200, {0xAA, 0xBB, 100}, SRL_RX_ERROR, 3},
                      LengthCase{"WithoutFieldTheCountRules", 0, 0, {3, 3, 3}, SRL_RX_DONE, 30}),
    case_name);

// A failing length field must not be reported as a good frame because the
// count was reached with the same byte.
TEST_F(Serial, LengthFieldFailureWinsOverTheCount) {
  // The third byte is both the length field and the last one of the count, so both rules apply in
  // the same interrupt.
  ASSERT_EQ(srl_receive_data(bus, 3, 0, 0, 0, 2, 0), SRL_OK);
  send_to(vm::usart2(), {1, 2, 200});
  EXPECT_EQ(bus->srl_rx_state, SRL_RX_ERROR);
}

class SerialLongPlain : public Serial, public ::testing::WithParamInterface<int> {};

// Requests of 255 bytes and more: the default length position stays outside
// the frame, so no data byte is taken for a length.
TEST_P(SerialLongPlain, ReceptionRunsToItsCount) {
  const int num = GetParam();
  // Filled with a small value, so that a data byte mistaken for a length would not lead to the
  // count asked for.
  std::vector<uint8_t> line(static_cast<size_t>(num), 0x02);
  ASSERT_EQ(srl_receive_data(host, num, 0, 0, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), line);
  EXPECT_EQ(host->srl_rx_state, SRL_RX_DONE);
  EXPECT_EQ(srl_get_num_bytes_rxed(host), num);
}

// The values lie around the step from 8 to 9 bits, where a count or a position kept in one byte
// would wrap.
INSTANTIATE_TEST_SUITE_P(Lengths, SerialLongPlain, ::testing::Values(254, 255, 256, 300, 511),
                         [](const auto& param_info) { return "Bytes" + std::to_string(param_info.param); });

// --- Callback receptions ----------------------------------------------------------

uint8_t end_at_0x0d(uint8_t current, const uint8_t* buffer, uint16_t index) {
  // Compares the byte handed over with the one in the buffer, and so also checks that the driver
  // stores a byte before it calls, with index pointing at that byte.
  return current == 0x0D && buffer[index] == 0x0D ? 1 : 0;
}
uint8_t never_end(uint8_t, const uint8_t*, uint16_t) { return 0; }

TEST_F(Serial, CallbackEndsTheReceptionAtItsByte) {
  ASSERT_EQ(srl_receive_data_with_callback(bus, end_at_0x0d), SRL_OK);
  // A callback reception has no start byte to wait for and is receiving from the outset.
  EXPECT_EQ(bus->srl_rx_state, SRL_RXING);
  send_to(vm::usart2(), {0x01, 0x02, 0x0D, 0x03});
  EXPECT_EQ(bus->srl_rx_state, SRL_RX_DONE);
  EXPECT_EQ(received(bus), (std::vector<uint8_t>{0x01, 0x02, 0x0D}));
}

TEST_F(Serial, CallbackReceptionStopsOneShortOfTheBuffer) {
  ASSERT_EQ(srl_receive_data_with_callback(bus, never_end), SRL_OK);
  send_to(vm::usart2(), std::vector<uint8_t>(RX_BUFFER_2_LN + 4, 0x5A));
  // Running out of room ends a callback reception as done, not as an error, so the caller has to
  // judge the content itself.
  EXPECT_EQ(bus->srl_rx_state, SRL_RX_DONE);
  EXPECT_EQ(srl_get_num_bytes_rxed(bus), RX_BUFFER_2_LN - 1);
}

// Were the old callback still in force, the first 0x0D would end the second reception after one
// byte instead of four.
TEST_F(Serial, PlainReceptionAfterACallbackOneIgnoresTheOldCallback) {
  ASSERT_EQ(srl_receive_data_with_callback(bus, end_at_0x0d), SRL_OK);
  send_to(vm::usart2(), {0x0D});
  ASSERT_EQ(bus->srl_rx_state, SRL_RX_DONE);
  ASSERT_EQ(srl_receive_data(bus, 4, 0, 0, 0, 0, 0), SRL_OK);
  send_to(vm::usart2(), {0x0D, 0x0D, 0x0D, 0x0D});
  EXPECT_EQ(bus->srl_rx_state, SRL_RX_DONE);
  EXPECT_EQ(srl_get_num_bytes_rxed(bus), 4);
}

// --- Timeouts -----------------------------------------------------------------------

TEST_F(Serial, InterByteTimeoutEndsASilentReception) {
  // A value of 0 selects the driver's default time-out.
  srl_switch_timeout(bus, SRL_TIMEOUT_ENABLE, 0);
  EXPECT_EQ(bus->srl_rx_timeout_trigger_value_in_msec, SRL_DEFAULT_RX_TIMEOUT_IN_MS);
  ASSERT_EQ(srl_receive_data(bus, 20, 0, 0, 0, 0, 0), SRL_OK);
  send_to(vm::usart2(), {1, 2, 3});
  // The field holds the time of the latest byte, so the wait below is measured from there and not
  // from the request.
  const uint32_t last_byte_ms = bus->srl_rx_start_time;
  ASSERT_TRUE(run_until([&] { return bus->srl_rx_state == SRL_RX_ERROR; }, vm::ms(600)));
  const uint32_t waited = master_time - last_byte_ms;
  EXPECT_GT(waited, 400u);
  // The time-out is noticed in the 10 ms tick, so it may come up to one tick after the 400 ms.
  EXPECT_LE(waited, 410u);
  EXPECT_EQ(USART2->CR1 & (USART_CR1_RE | USART_CR1_RXNEIE), 0u);
}

TEST_F(Serial, InterByteTimeoutIsIdleLineNotFrameTime) {
  srl_switch_timeout(bus, SRL_TIMEOUT_ENABLE, 100);
  ASSERT_EQ(srl_receive_data(bus, 20, 0, 0, 0, 0, 0), SRL_OK);
  for (uint8_t i = 0; i < 10; ++i) {  // 10 bytes over 800 ms, 80 ms apart
    send_to(vm::usart2(), {i});
    // With the character and the settling time in send_to this makes about 80 ms between bytes,
    // below the time-out of 100. A limit on the whole frame would have struck after the second
    // byte.
    vm::run_for(vm::ms(79));
  }
  EXPECT_EQ(bus->srl_rx_state, SRL_RXING);
  EXPECT_EQ(srl_get_num_bytes_rxed(bus), 10);
}

TEST_F(Serial, InterByteTimeoutNeedsAFirstByte) {
  srl_switch_timeout(bus, SRL_TIMEOUT_ENABLE, 0);
  ASSERT_EQ(srl_receive_data(bus, 20, 0, 0, 0, 0, 0), SRL_OK);
  // Five times the default time-out passes without a byte. The wait for a first byte has a switch
  // of its own, used in the next two tests.
  vm::run_for(vm::ms(2000));
  EXPECT_EQ(bus->srl_rx_state, SRL_RXING);
}

TEST_F(Serial, FirstByteTimeoutEndsAnUnansweredReception) {
  srl_switch_timeout(bus, SRL_TIMEOUT_ENABLE, 0);
  // Read before the request, so the measured time cannot come out shorter than the real wait.
  const uint32_t armed = master_time;
  ASSERT_EQ(srl_receive_data_with_callback(bus, never_end), SRL_OK);
  srl_switch_timeout_for_waiting(bus, SRL_TIMEOUT_ENABLE);
  ASSERT_TRUE(run_until([&] { return bus->srl_rx_state == SRL_RX_ERROR; }, vm::ms(600)));
  EXPECT_GT(master_time - armed, 400u);
  EXPECT_LE(master_time - armed, 410u);
}

TEST_F(Serial, FirstByteDisarmsTheFirstByteTimeout) {
  // With the inter-byte time-out off, only the one for the first byte could end this reception.
  // The byte comes at 300 ms, before it is due, and the 1000 ms after it would be long enough for
  // it to strike.
  srl_switch_timeout(bus, SRL_TIMEOUT_DISABLE, 0);
  ASSERT_EQ(srl_receive_data_with_callback(bus, never_end), SRL_OK);
  srl_switch_timeout_for_waiting(bus, SRL_TIMEOUT_ENABLE);
  vm::run_for(vm::ms(300));
  send_to(vm::usart2(), {0x42});
  vm::run_for(vm::ms(1000));
  EXPECT_EQ(bus->srl_rx_state, SRL_RXING);
  EXPECT_EQ(bus->srl_rx_timeout_waiting_enable, 0);
}

// --- Overrun ------------------------------------------------------------------------

// The data register still holds the last character before the overrun: it
// is received, only the characters the port had no room for are lost.
TEST_F(Serial, OverrunLosesOnlyTheLateBytesAndTheReceptionGoesOn) {
  ASSERT_EQ(srl_receive_data(host, 10, 0, 0, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), {0x01});
  // With the interrupt off, 0x02 stays in the data register, and 0x03 and 0x04 find no room, which
  // makes two overruns.
  NVIC_DisableIRQ(USART1_IRQn);  // the firmware is late for three characters
  send_to(vm::usart1(), {0x02, 0x03, 0x04});
  EXPECT_NE(USART1->SR & USART_SR_ORE, 0u);
  NVIC_EnableIRQ(USART1_IRQn);
  vm::run_for(vm::ms(1));
  EXPECT_EQ(vm::usart1().overruns(), 2u);
  // Both flags must be gone: an overrun flag left standing keeps the receive interrupt requested.
  EXPECT_EQ(USART1->SR & (USART_SR_ORE | USART_SR_RXNE), 0u);
  send_to(vm::usart1(), {0x05, 0x06});
  EXPECT_EQ(host->srl_rx_state, SRL_RXING);
  EXPECT_EQ(received(host), (std::vector<uint8_t>{0x01, 0x02, 0x05, 0x06}));
}

// A stream reception hands each byte on as it comes and never ends; the
// byte before an overrun says so.
std::vector<std::pair<uint8_t, uint8_t>> streamed;
void stream_sink(uint8_t data, uint8_t overrun) { streamed.emplace_back(data, overrun); }

TEST_F(Serial, StreamHandsOnEveryByteAndTellsOfAnOverrun) {
  streamed.clear();
  ASSERT_EQ(srl_receive_stream(host, stream_sink), SRL_OK);
  // A stream counts as running from the start, so a second request is refused even before the
  // first byte.
  EXPECT_EQ(srl_receive_stream(host, stream_sink), SRL_BUSY);
  send_to(vm::usart1(), {0x01, FEND});
  NVIC_DisableIRQ(USART1_IRQn);  // the firmware is late for three characters
  send_to(vm::usart1(), {0x02, 0x03, 0x04});
  NVIC_EnableIRQ(USART1_IRQn);
  vm::run_for(vm::ms(1));
  send_to(vm::usart1(), std::vector<uint8_t>(600, 0x05));  // more than the buffer: a stream never fills it
  EXPECT_EQ(host->srl_rx_state, SRL_RXING);
  EXPECT_NE(USART1->CR1 & USART_CR1_RE, 0u);
  // Three single bytes come before the 600: 0x01, FEND, which ends nothing in a stream, and 0x02.
  // The two characters lost in the overrun are not handed on.
  ASSERT_EQ(streamed.size(), 3u + 600u);
  EXPECT_EQ(std::vector(streamed.begin(), streamed.begin() + 4),
            (std::vector<std::pair<uint8_t, uint8_t>>{{0x01, 0}, {FEND, 0}, {0x02, 1}, {0x05, 0}}));
}

// --- Races on CR1 --------------------------------------------------------------------
// The loop and the interrupts change CR1 by read-modify-write. When one of
// them writes back an enable that another has just cleared, the interrupt
// must switch it off again rather than fire for ever.

TEST_F(Serial, StrayReceiveEnableAfterTheEndIsSwitchedOff) {
  ASSERT_EQ(srl_receive_data(host, 2, 0, 0, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), {1, 2});
  ASSERT_EQ(host->srl_rx_state, SRL_RX_DONE);
  // Puts back by hand the enables that the end of the reception had cleared, as a lost race would.
  USART1->CR1 |= USART_CR1_RE | USART_CR1_RXNEIE;
  send_to(vm::usart1(), {3});
  EXPECT_EQ(host->srl_rx_state, SRL_RX_DONE);
  EXPECT_EQ(USART1->CR1 & USART_CR1_RXNEIE, 0u);
  // The byte waits in the data register and opens the next reception.
  ASSERT_EQ(srl_receive_data(host, 2, 0, 0, 0, 0, 0), SRL_OK);
  send_to(vm::usart1(), {4});
  EXPECT_EQ(received(host), (std::vector<uint8_t>{3, 4}));
}

TEST_F(Serial, StrayTransmitEnableAfterTheEndIsSwitchedOff) {
  srl_usart1_tx_buffer[0] = 0x21;
  ASSERT_EQ(srl_start_tx(host, 1), SRL_OK);
  srl_wait_for_tx_completion(host);
  // The transmit register is empty at this point, so without the handler switching them off these
  // enables would raise the interrupt again and again.
  USART1->CR1 |= USART_CR1_TXEIE | USART_CR1_TCIE;
  vm::run_for(vm::ms(5));
  EXPECT_EQ(USART1->CR1 & (USART_CR1_TXEIE | USART_CR1_TCIE), 0u);
  EXPECT_EQ(host_pipe.received_bytes(), (std::vector<uint8_t>{0x21}));
}

// --- Transmission ---------------------------------------------------------------------

TEST_F(Serial, HostTransmissionAtLineRate) {
  const uint8_t text[] = {FEND, 0x00, 0xDB, 0xDC, 0x41, FEND};
  std::memcpy(srl_usart1_tx_buffer, text, sizeof text);
  const vm::cycles_t start = vm::now();
  ASSERT_EQ(srl_start_tx(host, sizeof text), SRL_OK);
  // The host port starts at once; only the bus port goes through SRL_TX_WAITING.
  EXPECT_EQ(host->srl_tx_state, SRL_TXING);
  EXPECT_EQ(srl_start_tx(host, 1), SRL_BUSY);
  srl_wait_for_tx_completion(host);
  EXPECT_EQ(host_pipe.received_bytes(), std::vector<uint8_t>(text, text + sizeof text));
  // The transmitter sends an idle frame after TE is set, then the characters back to back.
  EXPECT_GE(host_line[0].at - start, 2 * CHAR_8N1);
  EXPECT_LT(host_line[0].at - start, 2 * CHAR_8N1 + vm::us(50));
  for (size_t i = 1; i < host_line.size(); ++i) {
    EXPECT_EQ(host_line[i].at - host_line[i - 1].at, CHAR_8N1);
  }
  EXPECT_GE(vm::now(), host_line.back().at) << "idle only once the last stop bit is out";
  EXPECT_EQ(USART1->CR1 & (USART_CR1_TE | USART_CR1_TXEIE | USART_CR1_TCIE), 0u);
  // As with receptions, the length has to stay below the buffer size.
  EXPECT_EQ(srl_start_tx(host, TX_BUFFER_1_LN), SRL_DATA_TOO_LONG);
  EXPECT_EQ(srl_start_tx(host, -3), SRL_DATA_TOO_LONG);
}

TEST_F(Serial, EmptyTransmissionSendsNothing) {
  EXPECT_EQ(srl_start_tx(host, 0), SRL_OK);
  uint8_t empty[] = {0};
  // The third argument, 0, selects string mode, and a text that begins with its terminator has
  // nothing to send.
  EXPECT_EQ(srl_send_data(host, empty, 0, 1, 0), SRL_OK);
  vm::run_for(vm::ms(20));
  EXPECT_TRUE(host_line.empty());
  EXPECT_EQ(host->srl_tx_state, SRL_TX_IDLE);
}

// The RS-485 driver is on from the request to the end of the last stop bit,
// and the first character waits for the next tick.
TEST_F(Serial, DelayedTransmissionWithTransmitEnable) {
  std::vector<std::pair<bool, vm::cycles_t>> te;
  const board_pin_t& te_pin = board_pins[BOARD_RS485_TE];
  const vm::Subscription te_log = vm::board().gpio(te_pin.port).on_change([&](int pin, bool level, vm::cycles_t at) {
    // The callback hears of changes on the whole port, so the other pins are filtered out.
    if (pin == te_pin.pin) {
      te.emplace_back(level, at);
    }
  });
  // Moves the request away from a tick, so that the wait for the next one can be seen.
  vm::run_for(vm::ms(3));  // somewhere between two ticks
  const uint8_t request[8] = {0x01, 0x04, 0x00, 0x00, 0x00, 0x02, 0x71, 0xCB};
  std::memcpy(srl_usart2_tx_buffer, request, sizeof request);
  const vm::cycles_t asked = vm::now();
  ASSERT_EQ(srl_start_tx(bus, sizeof request), SRL_OK);
  EXPECT_EQ(bus->srl_tx_state, SRL_TX_WAITING);
  EXPECT_TRUE(board_pin_shows_active(BOARD_RS485_TE));
  ASSERT_TRUE(run_until([&] { return bus->srl_tx_state == SRL_TX_IDLE; }, vm::ms(50)));
  ASSERT_EQ(bus_pipe.received_bytes(), std::vector<uint8_t>(request, request + sizeof request));

  // Exactly one switch on and one off: the line driver must not drop out between waiting and
  // sending or between characters.
  ASSERT_EQ(te.size(), 2u);
  EXPECT_TRUE(te[0].first);
  EXPECT_LE(te[0].second - asked, vm::us(10));
  EXPECT_FALSE(te[1].first);
  // Switching off earlier would cut into the last stop bit; much later, the driver would still
  // hold the line when the answer comes.
  EXPECT_GE(te[1].second, bus_line.back().at);
  EXPECT_LE(te[1].second - bus_line.back().at, vm::us(20));
  // First character: the tick after the request, then the idle frame and the character.
  const vm::cycles_t first_start = bus_line[0].at - 2 * CHAR_8N2;
  // The line records the arrival of a character, so first_start goes back two characters of 11
  // bits, 55000 cycles or about 2.3 ms, to where the idle frame began.
  EXPECT_GT(first_start, asked);
  EXPECT_LE(first_start - asked, vm::ms(10));
}

TEST_F(Serial, RequestWhileWaitingRestartsTheDelay) {
  srl_usart2_tx_buffer[0] = 0x33;
  ASSERT_EQ(srl_start_tx(bus, 1), SRL_OK);
  vm::run_for(vm::us(100));
  // While the first request waits for its tick, a second is accepted and not answered with
  // SRL_BUSY. The two merge into one transmission, as the single byte on the line shows.
  ASSERT_EQ(srl_start_tx(bus, 1), SRL_OK);
  EXPECT_EQ(bus->srl_tx_start_time, master_time);
  ASSERT_TRUE(run_until([&] { return bus->srl_tx_state == SRL_TX_IDLE; }, vm::ms(50)));
  EXPECT_EQ(bus_pipe.received_bytes(), (std::vector<uint8_t>{0x33}));
}

// Copy mode fills the transmit buffer of the port it is given.
TEST_F(Serial, CopyModeUsesThePortsOwnBuffer) {
  // A known pattern in the host port's buffer, so that a copy into the wrong buffer would show.
  std::memset(srl_usart1_tx_buffer, 0x66, TX_BUFFER_1_LN);
  uint8_t request[6] = {0x01, 0x03, 0x00, 0x10, 0x00, 0x04};
  ASSERT_EQ(srl_send_data(bus, request, 1, sizeof request, 0), SRL_OK);
  EXPECT_EQ(bus->srl_tx_state, SRL_TXING) << "copy mode starts at once, without the delay";
  ASSERT_TRUE(run_until([&] { return bus->srl_tx_state == SRL_TX_IDLE; }, vm::ms(50)));
  EXPECT_EQ(bus_pipe.received_bytes(), std::vector<uint8_t>(request, request + sizeof request));
  EXPECT_EQ(0, std::memcmp(srl_usart2_tx_buffer, request, sizeof request));
  for (uint8_t b : srl_usart1_tx_buffer) {
    ASSERT_EQ(b, 0x66) << "the host port's buffer is not touched";
  }
  EXPECT_TRUE(host_line.empty());
  // The size is refused before anything is copied; request itself holds only six bytes.
  EXPECT_EQ(srl_send_data(bus, request, 1, TX_BUFFER_2_LN, 0), SRL_DATA_TOO_LONG);
  // The last argument selects the buffer, 0 for the port's own and 1 for the caller's; 2 is
  // refused.
  EXPECT_EQ(srl_send_data(bus, request, 1, 2, 2), SRL_WRONG_BUFFER_PARAM);
}

TEST_F(Serial, StringModeSendsTheTextWithoutItsTerminator) {
  uint8_t text[16] = "LOOP 1\n";
  // In string mode the size is only an upper limit: 16 bytes are offered, and sending stops after
  // the 7 characters before the terminator.
  ASSERT_EQ(srl_send_data(host, text, 0, sizeof text, 0), SRL_OK);
  srl_wait_for_tx_completion(host);
  EXPECT_EQ(host_pipe.received_bytes(), (std::vector<uint8_t>{'L', 'O', 'O', 'P', ' ', '1', '\n'}));
}

// A send from the caller's buffer sends all of it, then the port's own
// buffer is in use again.
TEST_F(Serial, SendFromTheCallersBufferSendsEveryByte) {
  uint8_t caller[40];
  for (size_t i = 0; i < sizeof caller; ++i) {
    caller[i] = static_cast<uint8_t>(0xA0 + i);
  }
  // The driver reads straight from caller, so the array has to stay unchanged until the wait below
  // returns. The mode, 7, has no effect on such a send.
  ASSERT_EQ(srl_send_data(host, caller, 7, sizeof caller, 1), SRL_OK);
  srl_wait_for_tx_completion(host);
  EXPECT_EQ(host_pipe.received_bytes(), std::vector<uint8_t>(caller, caller + sizeof caller));
  // Pointer and length must both be put back, or the next srl_start_tx would send from the old
  // array; the second transmission proves it on the line.
  EXPECT_EQ(host->srl_tx_buf_pointer, srl_usart1_tx_buffer);
  EXPECT_EQ(host->srl_tx_buf_ln, TX_BUFFER_1_LN);

  host_pipe.clear();
  srl_usart1_tx_buffer[0] = 0x11;
  srl_usart1_tx_buffer[1] = 0x22;
  ASSERT_EQ(srl_start_tx(host, 2), SRL_OK);
  srl_wait_for_tx_completion(host);
  EXPECT_EQ(host_pipe.received_bytes(), (std::vector<uint8_t>{0x11, 0x22}));
}

// Both ports at once, each with its own interrupt and buffers.
TEST_F(Serial, PortsWorkSideBySide) {
  ASSERT_EQ(srl_receive_data(host, 100, FEND, FEND, 0, 0, 0), SRL_OK);
  ASSERT_EQ(srl_receive_data_with_callback(bus, end_at_0x0d), SRL_OK);
  const uint8_t to_host[8] = {FEND, 0x00, 'h', 'e', 'l', 'l', 'o', FEND};
  const uint8_t to_bus[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
  std::memcpy(srl_usart1_tx_buffer, to_host, 8);
  std::memcpy(srl_usart2_tx_buffer, to_bus, 8);
  ASSERT_EQ(srl_start_tx(host, 8), SRL_OK);
  ASSERT_EQ(srl_start_tx(bus, 8), SRL_OK);
  const uint8_t from_host[7] = {'x', FEND, 0x00, 'a', 'b', 'c', FEND};
  const uint8_t from_bus[3] = {0x01, 0x03, 0x0D};
  // Both inputs arrive while both ports are sending, so receive and transmit share each port's
  // interrupt. The leading x comes before the start byte and is dropped.
  vm::usart1().inject(from_host, sizeof from_host);
  vm::usart2().inject(from_bus, sizeof from_bus);
  ASSERT_TRUE(run_until(
      [&] {
        return host->srl_tx_state == SRL_TX_IDLE && bus->srl_tx_state == SRL_TX_IDLE &&
               host->srl_rx_state == SRL_RX_DONE && bus->srl_rx_state == SRL_RX_DONE;
      },
      vm::ms(100)));
  EXPECT_EQ(host_pipe.received_bytes(), std::vector<uint8_t>(to_host, to_host + 8));
  EXPECT_EQ(bus_pipe.received_bytes(), std::vector<uint8_t>(to_bus, to_bus + 8));
  EXPECT_EQ(received(host), (std::vector<uint8_t>{FEND, 0x00, 'a', 'b', 'c', FEND}));
  EXPECT_EQ(received(bus), (std::vector<uint8_t>{0x01, 0x03, 0x0D}));
}

}  // namespace

namespace {

// A context that srl_init never saw has no port: requests that would start
// the hardware are refused instead of touching a null register block.
TEST(SerialUnconfigured, RequestsAreRefused) {
  // Only powers the board on, without serial_bench_bring_up, so no port has been set up when the
  // requests are made.
  vm::power_on();
  static srl_context_t never_set_up{};
  static uint8_t data[4] = {1, 2, 3, 4};
  // Tried with the caller's buffer and then with the port's own: the missing port has to be
  // noticed on either path.
  EXPECT_EQ(srl_send_data(&never_set_up, data, 1, sizeof data, 1), SRL_WRONG_PARAMS_COMBINATION);
  EXPECT_EQ(srl_send_data(&never_set_up, data, 1, sizeof data, 0), SRL_WRONG_PARAMS_COMBINATION);
  EXPECT_EQ(srl_receive_data_with_callback(&never_set_up, [](uint8_t, const uint8_t*, uint16_t) -> uint8_t { return 1; }),
            SRL_WRONG_PARAMS_COMBINATION);
  srl_wait_for_tx_completion(&never_set_up);  // returns: nothing is in flight
}

}  // namespace
