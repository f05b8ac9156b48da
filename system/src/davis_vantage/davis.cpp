// Davis console polling.
#include "davis_vantage/davis.h"

#include "davis_vantage/davis_parsers.h"
#include "station_interface.h"

// Runs two queries to the weather console over one serial port, a loop packet and a reception
// statistics check, without blocking. Each pooler call moves its query on by at most one step:
// send the command, arm the reception, look for the answer, then rest in OK or ERROR until its
// trigger function sets it back to idle. davis_global_state names the query that holds the port,
// and the other pooler returns DAVIS_BUSY until it is released. davis_init has to succeed before
// either query can send.
srl_context_t* davis_serial_context = nullptr;
uint8_t davis_avaliable = 0;
davis_qf_t davis_quality_factor = DAVIS_QF_UNINITIALIZED;
dallas_global_state_t davis_global_state = DAVIS_GLOBAL_IDLE_OR_BLOCKING;
davis_query_state_t davis_loop_state = DAVIS_QUERY_IDLE;
davis_query_state_t davis_rx_check_state = DAVIS_QUERY_IDLE;
davis_query_state_t davis_wake_up_state = DAVIS_QUERY_IDLE;
// Filled in by davis_parsers_rxcheck through the pointers that davis_rxcheck_packet_pooler hands
// it.
uint16_t davis_base_total_packet_received = 0, davis_base_total_packet_missed = 0, davis_base_resynchronizations = 0,
         davis_base_packets_in_the_row = 0, davis_base_crc_errors = 0;
// Stamped as soon as the reception is complete, before the packet's content is looked at;
// davis_last_good_rxcheck waits for the parser's approval.
uint32_t davis_last_good_loop = 0;
uint32_t davis_last_good_rxcheck = 0;

namespace {
// A plain character list has no terminating zero, so sizeof gives exactly the 8 bytes to send.
constexpr uint8_t loop_command[] = {'L', 'P', 'S', ' ', '2', ' ', '1', '\n'};
constexpr uint8_t rx_check[] = "RXCHECK\n";  // sent with its terminating zero
static_assert(sizeof rx_check == 9);

// The first step of a query: the command goes out and the query holds the port.
uint32_t davis_query_send(davis_query_state_t& state, const uint8_t* command, uint16_t ln,
                          dallas_global_state_t holder) {
  // Before a successful davis_init there is no port to use: the query rests in ERROR until it is
  // triggered again or davis_init succeeds.
  if (davis_avaliable == 0) {
    state = DAVIS_QUERY_ERROR;
    return DAVIS_NOT_AVALIABLE;
  }
  // The console's port carries nothing else, and the last query has ended: never refused.
  (void)srl_send_data(davis_serial_context, const_cast<uint8_t*>(command), 1, ln, 0);
  state = DAVIS_QUERY_SENDING_QUERY;
  davis_global_state = holder;
  return DAVIS_OK;
}

// The second: once the command has left, the answer's reception is armed.
void davis_query_arm(davis_query_state_t& state, uint16_t answer_ln) {
  // While the command is still going out the state stays as it is, and the next pooler call looks
  // again.
  if (davis_serial_context->srl_tx_state == SRL_TX_IDLE) {
    // The port is idle and every answer fits its buffer: never refused.
    (void)srl_receive_data(davis_serial_context, answer_ln, 0, 0, 0, 0, 0);
    state = DAVIS_QUERY_RECEIVING;
  }
}
}  // namespace

uint32_t davis_init(srl_context_t* ctx) {
  // The buffer must be larger than a loop packet, not just as large. A refused context leaves any
  // earlier set-up untouched.
  if (ctx == nullptr || ctx->srl_rx_buf_ln <= LOOP_PACKET_LN) {
    return DAVIS_WRONG_PARAMETER;
  }
  davis_serial_context = ctx;
  srl_switch_timeout(ctx, SRL_TIMEOUT_ENABLE, 0);
  // Both queries from their start, neither holding the port.
  davis_global_state = DAVIS_GLOBAL_IDLE_OR_BLOCKING;
  davis_loop_state = DAVIS_QUERY_IDLE;
  davis_rx_check_state = DAVIS_QUERY_IDLE;
  davis_last_good_loop = 0;
  davis_last_good_rxcheck = 0;
  davis_avaliable = 1;
  return DAVIS_OK;
}

uint32_t davis_loop_packet_pooler(uint8_t* loop_avaliable_flag) {
  // The query that already holds the port passes this test and can carry on with its later steps.
  if (davis_global_state == DAVIS_GLOBAL_RXCHECK || davis_global_state == DAVIS_GLOBAL_WAKE_UP) {
    return DAVIS_BUSY;
  }
  switch (davis_loop_state) {
    case DAVIS_QUERY_IDLE:
      if (davis_query_send(davis_loop_state, loop_command, sizeof loop_command, DAVIS_GLOBAL_LOOP) != DAVIS_OK) {
        return DAVIS_NOT_AVALIABLE;
      }
      *loop_avaliable_flag = 0;
      break;
    case DAVIS_QUERY_SENDING_QUERY:
      davis_query_arm(davis_loop_state, LOOP_PACKET_LN);
      break;
    case DAVIS_QUERY_RECEIVING:
      // The packet is not copied here, the flag only tells the caller that it is in. The port is
      // released in the same step, so the other query may start right after.
      if (davis_serial_context->srl_rx_state == SRL_RX_DONE) {
        *loop_avaliable_flag = 1;
        davis_last_good_loop = master_time;
        davis_global_state = DAVIS_GLOBAL_IDLE_OR_BLOCKING;
        davis_loop_state = DAVIS_QUERY_OK;
      } else if (davis_serial_context->srl_rx_state == SRL_RX_ERROR) {
        davis_loop_state = DAVIS_QUERY_ERROR;
        davis_global_state = DAVIS_GLOBAL_IDLE_OR_BLOCKING;
      }
      break;
    case DAVIS_QUERY_OK:
      break;
    case DAVIS_QUERY_ERROR:
      *loop_avaliable_flag = 0;
      break;
    default:
      davis_loop_state = DAVIS_QUERY_ERROR;
      break;
  }
  return DAVIS_OK;
}

uint32_t davis_rxcheck_packet_pooler() {
  if (davis_global_state == DAVIS_GLOBAL_LOOP || davis_global_state == DAVIS_GLOBAL_WAKE_UP) {
    return DAVIS_BUSY;
  }
  switch (davis_rx_check_state) {
    case DAVIS_QUERY_IDLE:
      return davis_query_send(davis_rx_check_state, rx_check, sizeof rx_check, DAVIS_GLOBAL_RXCHECK);
    case DAVIS_QUERY_SENDING_QUERY:
      davis_query_arm(davis_rx_check_state, RX_CHECK_LN_WITH_ACK);
      break;
    case DAVIS_QUERY_RECEIVING: {
      // One reading serves both comparisons. Even after SRL_RX_ERROR the bytes that did arrive are
      // judged, first by their number and then by the parser.
      const srl_rx_state_t rx = davis_serial_context->srl_rx_state;
      if (rx != SRL_RX_DONE && rx != SRL_RX_ERROR) {
        break;
      }
      davis_global_state = DAVIS_GLOBAL_IDLE_OR_BLOCKING;
      const uint16_t n = srl_get_num_bytes_rxed(davis_serial_context);
      if (n <= RX_CHECK_MIN_LN_WITH_ACK) {
        // Too short to be the statistics: the query ends rather than judging
        // a later answer on the same port as its own.
        davis_rx_check_state = DAVIS_QUERY_ERROR;
        break;
      }
      const uint32_t result = davis_parsers_rxcheck(
          srl_get_rx_buffer(davis_serial_context), n, &davis_base_total_packet_received, &davis_base_total_packet_missed,
          &davis_base_resynchronizations, &davis_base_packets_in_the_row, &davis_base_crc_errors);
      if (result == DAVIS_PARSERS_OK) {
        davis_rx_check_state = DAVIS_QUERY_OK;
        davis_last_good_rxcheck = master_time;
      } else {
        davis_rx_check_state = DAVIS_QUERY_ERROR;
      }
      return result;
    }
    default:
      break;
  }
  return DAVIS_OK;
}

// Sets back only the step, not the holder of the port. Call it once the query has ended in OK or
// ERROR, because davis_query_send counts on a port with no transfer under way.
uint32_t davis_trigger_loop_packet() {
  davis_loop_state = DAVIS_QUERY_IDLE;
  return DAVIS_OK;
}

// The same condition holds here as for davis_trigger_loop_packet.
uint32_t davis_trigger_rxcheck_packet() {
  davis_rx_check_state = DAVIS_QUERY_IDLE;
  return DAVIS_OK;
}
