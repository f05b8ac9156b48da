// Modbus RTU polling engine and wind getters.
#include "modbus_rtu/rtu_serial_io.h"

#include <cstring>

#include "rte_wx.h"
#include "station_config.h"
#include "station_interface.h"

// Polls a fixed table of four Modbus register blocks over a serial port and turns the stored
// registers into wind speed and direction. Each call of the pool function advances one shared
// state variable by at most a step, so the caller must keep calling it. A block goes through
// request, transmission, reception and a pause, or a wait for a quiet line after a failure, before
// the next one. Good replies renew a per-block timestamp, from which the getters judge the age of
// a value. The queue must be initialised before a cycle is started.
rtu_pool_state_t rtu_pool = RTU_POOL_STOP;
uint32_t rtu_time_of_last_receive = 0;
volatile uint16_t rtu_serial_previous_crc = 0xFFFF;
volatile uint8_t rtu_waiting_for_slave_addr = 1;

namespace {

constexpr uint8_t RTU_FUNCTION_READ_HOLDING = 0x03;
constexpr uint8_t RTU_FUNCTION_READ_INPUT = 0x04;

struct rtu_block_config_t {
  uint8_t slave, function;
  uint16_t base;
  uint8_t length;
  int32_t a, b, c, d;
};

// Row k describes the same block as entry k of RTU_BLOCK_DATA and of the queue's arrays, so the
// order must be kept the same in all of them.
constexpr rtu_block_config_t RTU_BLOCKS[RTU_POOL_QUEUE_LENGHT] = {
    {_RTU_SLAVE_ID_1, _RTU_SLAVE_FUNC_1, _RTU_SLAVE_ADDR_1, _RTU_SLAVE_LENGHT_1, _RTU_SLAVE_SCALING_A_1,
     _RTU_SLAVE_SCALING_B_1, _RTU_SLAVE_SCALING_C_1, _RTU_SLAVE_SCALING_D_1},
    {_RTU_SLAVE_ID_2, _RTU_SLAVE_FUNC_2, _RTU_SLAVE_ADDR_2, _RTU_SLAVE_LENGHT_2, _RTU_SLAVE_SCALING_A_2,
     _RTU_SLAVE_SCALING_B_2, _RTU_SLAVE_SCALING_C_2, _RTU_SLAVE_SCALING_D_2},
    {_RTU_SLAVE_ID_3, _RTU_SLAVE_FUNC_3, _RTU_SLAVE_ADDR_3, _RTU_SLAVE_LENGHT_3, _RTU_SLAVE_SCALING_A_3,
     _RTU_SLAVE_SCALING_B_3, _RTU_SLAVE_SCALING_C_3, _RTU_SLAVE_SCALING_D_3},
    {_RTU_SLAVE_ID_4, _RTU_SLAVE_FUNC_4, _RTU_SLAVE_ADDR_4, _RTU_SLAVE_LENGHT_4, _RTU_SLAVE_SCALING_A_4,
     _RTU_SLAVE_SCALING_B_4, _RTU_SLAVE_SCALING_C_4, _RTU_SLAVE_SCALING_D_4},
};

rtu_register_data_t* const RTU_BLOCK_DATA[RTU_POOL_QUEUE_LENGHT] = {&rte_wx_modbus_rtu_f1, &rte_wx_modbus_rtu_f2,
                                                                      &rte_wx_modbus_rtu_f3, &rte_wx_modbus_rtu_f4};

// Asked before a request is built and again before its reply is parsed, so another function code
// needs both the request builder and the parser to handle it.
bool rtu_function_supported(uint8_t function) {
  return function == RTU_FUNCTION_READ_HOLDING || function == RTU_FUNCTION_READ_INPUT;
}

// Builds and sends the request for the current block. The state moves on only once the port has
// accepted the transmission; after a failed build or start it stays idle, and the next poll tries
// the same block again.
int32_t rtu_pool_idle(rtu_pool_queue_t* queue, srl_context_t* ctx) {
  srl_switch_timeout(ctx, SRL_TIMEOUT_ENABLE, 0);
  const int it = queue->it;
  const uint8_t function = queue->function_id[it];
  if (!rtu_function_supported(function)) {
    rtu_pool = RTU_POOL_STOP;
    return MODBUS_RET_REQUEST_GEN_ERR;
  }
  const rtu_register_data_t* block = queue->function_parameter[it];
  uint8_t used = 0;
  // The builder takes an 8-bit size: a 300-byte buffer is offered as 255, where a bare cast would
  // make it 44.
  const uint8_t room = ctx->srl_tx_buf_ln > UINT8_MAX ? UINT8_MAX : static_cast<uint8_t>(ctx->srl_tx_buf_ln);
  if (rtu_request_03_04_registers(function == RTU_FUNCTION_READ_HOLDING ? 1 : 0, ctx->srl_tx_buf_pointer, room, &used,
                                  static_cast<uint8_t>(block->slave_address), block->base_address,
                                  block->number_of_registers) != MODBUS_RET_OK) {
    return MODBUS_RET_REQUEST_GEN_ERR;
  }
  // The receive callback keeps its progress in these two globals. They are reset for each request,
  // or the reply's CRC would continue from the previous frame.
  rtu_serial_previous_crc = 0xFFFF;
  rtu_waiting_for_slave_addr = 1;
  if (srl_start_tx(ctx, used) != SRL_OK) {
    return MODBUS_RET_UNINITIALIZED;
  }
  rtu_pool = RTU_POOL_TRANSMITTING;
  return MODBUS_RET_OK;
}

// Takes every byte and ends nothing: the reception ends by its time-outs
// once the line has been quiet, or full.
uint8_t rtu_drop_byte(uint8_t current_data, const uint8_t* rx_buffer, uint16_t rx_bytes_counter) {
  (void)current_data;
  (void)rx_buffer;
  (void)rx_bytes_counter;
  return 0;
}

// Listens to the line, each byte restarting the wait: the time-out waiting
// for a first byte and the one between bytes both run RTU_QUIET_LINE_MS.
void rtu_listen_for_quiet(srl_context_t* ctx) {
  srl_switch_timeout(ctx, SRL_TIMEOUT_ENABLE, RTU_QUIET_LINE_MS);
  // Refused only for a port never set up: its state, not RXING, ends the wait.
  (void)srl_receive_data_with_callback(ctx, rtu_drop_byte);
  srl_switch_timeout_for_waiting(ctx, SRL_TIMEOUT_ENABLE);
  rtu_pool = RTU_POOL_WAIT_FOR_QUIET;
}

// Judges a finished reception and picks the way on: the normal pause after a complete answer, the
// error path after anything else. While bytes are still awaited it changes nothing.
int32_t rtu_pool_receiving(rtu_pool_queue_t* queue, srl_context_t* ctx) {
  switch (ctx->srl_rx_state) {
    case SRL_RX_DONE: {
      const int it = queue->it;
      if (!rtu_function_supported(queue->function_id[it])) {
        rtu_pool = RTU_POOL_RECEIVE_ERROR;
        return MODBUS_RET_WRONG_FUNCTION;
      }
      rtu_register_data_t* const block = queue->function_parameter[it];
      // The reply is matched against the request first, so a frame that does not belong to this
      // block never reaches the parser that fills it.
      const int32_t result =
          rtu_response_matches(ctx->srl_rx_buf_pointer, ctx->srl_rx_bytes_counter, queue->function_id[it], block)
              ? rtu_parser_03_04_registers(ctx->srl_rx_buf_pointer, ctx->srl_rx_bytes_counter, block,
                                           &rte_wx_last_modbus_exception)
              : MODBUS_RET_WRONG_FUNCTION;
      if (result == MODBUS_RET_OK) {
        // Only a good parse renews this time. After an exception or an error the old registers
        // stay and keep ageing.
        queue->last_call_to_function[it] = master_time;
        rtu_pool = RTU_POOL_WAIT_AFTER_RECEIVE;
      } else if (result == MODBUS_RET_GOT_EXCEPTION) {
        // An exception is a complete answer from the slave, so the line needs no quieting and the
        // normal pause follows.
        rte_wx_last_modbus_exception_timestamp = master_time;
        rtu_pool = RTU_POOL_WAIT_AFTER_RECEIVE;
      } else {
        rtu_pool = RTU_POOL_RECEIVE_ERROR;
      }
      rtu_time_of_last_receive = master_time;
      return MODBUS_RET_UNINITIALIZED;
    }
    case SRL_RX_ERROR:
    case SRL_RX_NOT_CONFIG:
      rte_wx_last_modbus_rx_error_timestamp = master_time;
      rtu_pool = RTU_POOL_RECEIVE_ERROR;
      return MODBUS_RET_UNINITIALIZED;
    default:
      return MODBUS_RET_UNINITIALIZED;  // still waiting
  }
}

// A·r² + B·r + C over D, from the first register of block `source` (1..4).
int64_t rtu_scaled(uint8_t source, uint32_t& age_from) {
  const rtu_block_config_t& k = RTU_BLOCKS[source - 1];
  const int64_t r = RTU_BLOCK_DATA[source - 1]->registers_values[0];
  age_from = rte_wx_rtu_pool_queue.last_call_to_function[source - 1];
  // r is 64 bits wide, which widens the products too. With A=2, B=3, C=10, D=4 and r=10 this gives
  // (200+30+10)/4 = 60; the division drops any fraction, and D must not be zero.
  return (k.a * r * r + k.b * r + k.c) / k.d;
}

// Clamps instead of wrapping: -5 becomes 0 and 70000 becomes 65535, where a bare cast would give
// 4464.
uint16_t rtu_saturate(int64_t v) { return v < 0 ? 0 : v > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(v); }

// A block never read has no value yet: reporting it as fresh would hide the
// analog anemometer behind a false zero.
int32_t rtu_age_result(uint32_t last_read) {
  if (last_read == 0) {
    return MODBUS_RET_NOT_AVALIABLE;
  }
  // The unsigned difference stays right when the tick counter wraps: a read at 0xFFFFFFFB seen at
  // 5 is 10 ticks old. An age equal to the limit still counts as fresh.
  return master_time - last_read > RTU_MAXIMUM_VALUE_AGE ? MODBUS_RET_DEGRADED : MODBUS_RET_OK;
}

}  // namespace

// Clearing the queue also clears the read times, so the getters report no value until a block has
// been read. They look in rte_wx_rtu_pool_queue, whichever queue is passed here. Polling does not
// begin until rtu_serial_start.
int32_t rtu_serial_init(rtu_pool_queue_t* queue) {
  std::memset(queue, 0, sizeof *queue);
  for (uint8_t k = 0; k < RTU_POOL_QUEUE_LENGHT; ++k) {
    queue->function_id[k] = RTU_BLOCKS[k].function;
    queue->function_parameter[k] = RTU_BLOCK_DATA[k];
    RTU_BLOCK_DATA[k]->slave_address = RTU_BLOCKS[k].slave;
    RTU_BLOCK_DATA[k]->base_address = RTU_BLOCKS[k].base;
    RTU_BLOCK_DATA[k]->number_of_registers = RTU_BLOCKS[k].length;
  }
  return MODBUS_RET_UNINITIALIZED;
}

int32_t rtu_serial_start() {
  // A cycle held up (a line that will not go quiet) runs on: a request sent
  // into its exchange would take that exchange's answer for its own.
  if (rtu_pool == RTU_POOL_STOP) {
    rtu_pool = RTU_POOL_IDLE;
  }
  return MODBUS_RET_UNINITIALIZED;
}

int32_t rtu_serial_pool(rtu_pool_queue_t* queue, srl_context_t* serial_context) {
  // Stepping past the last block ends the cycle here: one start polls each block in turn, then the
  // engine stops with the index back at 0.
  if (queue->it >= RTU_POOL_QUEUE_LENGHT || queue->it < 0) {
    queue->it = 0;
    rtu_pool = RTU_POOL_STOP;
  }
  switch (rtu_pool) {
    case RTU_POOL_IDLE:
      return rtu_pool_idle(queue, serial_context);
    case RTU_POOL_TRANSMITTING:
      // The reception is armed only after the request has left the port.
      if (serial_context->srl_tx_state == SRL_TX_WAITING || serial_context->srl_tx_state == SRL_TXING) {
        return MODBUS_RET_OK;
      }
      // The port's last reception ended before this request went out: never refused.
      (void)srl_receive_data_with_callback(serial_context, rtu_serial_callback);
      srl_switch_timeout_for_waiting(serial_context, SRL_TIMEOUT_ENABLE);
      rtu_pool = RTU_POOL_RECEIVING;
      return MODBUS_RET_OK;
    case RTU_POOL_RECEIVING:
      return rtu_pool_receiving(queue, serial_context);
    case RTU_POOL_WAIT_AFTER_RECEIVE:
      if (master_time - rtu_time_of_last_receive > RTU_WAIT_AFTER_RECEIVE_MS) {
        rtu_pool = RTU_POOL_IDLE;
        ++queue->it;
      }
      return MODBUS_RET_UNINITIALIZED;
    case RTU_POOL_RECEIVE_ERROR:
      rtu_listen_for_quiet(serial_context);
      return MODBUS_RET_OK;
    case RTU_POOL_WAIT_FOR_QUIET:
      // Quiet: the reception timed out. A buffer filled with bytes that
      // belong to nothing: listen on.
      if (serial_context->srl_rx_state == SRL_RX_DONE) {
        rtu_listen_for_quiet(serial_context);
      } else if (serial_context->srl_rx_state != SRL_RXING) {
        // The failed block is not repeated in this cycle; the next one gets its turn.
        rtu_pool = RTU_POOL_IDLE;
        ++queue->it;
      }
      return MODBUS_RET_UNINITIALIZED;
    case RTU_POOL_STOP:
      return MODBUS_RET_UNINITIALIZED;
  }
  return MODBUS_RET_UNINITIALIZED;
}

// Run for each received byte; returning 1 ends the reception. The frame length is not needed,
// because a Modbus CRC run over a whole frame, its own CRC bytes included, comes out as 0.
uint8_t rtu_serial_callback(uint8_t current_data, const uint8_t* rx_buffer, uint16_t rx_bytes_counter) {
  (void)rx_buffer;
  (void)rx_bytes_counter;
  if (rtu_waiting_for_slave_addr == 1) {
    // Address 0 is the broadcast address, which no slave answers with, so such a byte ahead of the
    // frame is skipped as noise.
    if (current_data == 0 || current_data > MODBUS_RTU_MAX_SLAVE_ADDRESS) {
      return 0;  // not a frame's first byte: left out of the CRC
    }
    rtu_waiting_for_slave_addr = 0;
  }
  const uint16_t crc = rtu_crc_stream(rtu_serial_previous_crc, current_data);
  if (crc == 0) {
    return 1;
  }
  rtu_serial_previous_crc = crc;
  return 0;
}

int32_t rtu_get_wind_speed(uint16_t* out) {
  uint32_t last_read = 0;
  *out = rtu_saturate(rtu_scaled(_RTU_SLAVE_WIND_SPEED_SOURCE, last_read) * 10);
  return rtu_age_result(last_read);
}

int32_t rtu_get_wind_direction(uint16_t* out) {
  const rtu_block_config_t& k = RTU_BLOCKS[_RTU_SLAVE_WIND_DIRECTION_SORUCE - 1];
  const auto r = static_cast<float>(RTU_BLOCK_DATA[_RTU_SLAVE_WIND_DIRECTION_SORUCE - 1]->registers_values[0]);
  // Worked in float, unlike the speed: with A=0, B=1, C=0, D=10 a register of 900 gives 90. The
  // result is clamped before the cast, since converting an out-of-range float to an integer is
  // undefined.
  const float v = (static_cast<float>(k.a) * r * r + static_cast<float>(k.b) * r + static_cast<float>(k.c)) /
                  static_cast<float>(k.d);
  *out = v <= 0.0f ? 0 : v >= 65535.0f ? UINT16_MAX : static_cast<uint16_t>(v);
  return rtu_age_result(rte_wx_rtu_pool_queue.last_call_to_function[_RTU_SLAVE_WIND_DIRECTION_SORUCE - 1]);
}
