// The Modbus RTU polling engine on the RS-485 port: a queue of four register
// blocks read one after the other (request, response, decode, a short pause),
// stepped from the main loop without blocking; and the wind getters.
#pragma once

#include <cstdint>

#include "drivers/serial.h"
#include "modbus_rtu/rtu_frames.h"

constexpr uint8_t RTU_POOL_QUEUE_LENGHT = 4;
// A cycle over the blocks runs once a sensor period (65.5 s): a value is
// fresh while one of the last two cycles read it, with the few seconds a
// cycle takes.
constexpr uint32_t RTU_MAXIMUM_VALUE_AGE = 136000;  // ms
constexpr uint32_t RTU_WAIT_AFTER_RECEIVE_MS = 20;
// After an exchange that failed (no answer in time, or one that was not
// the answer), the line must have been quiet this long before the next
// request: a late answer, or the rest of one, then belongs to no request.
constexpr uint32_t RTU_QUIET_LINE_MS = 400;

struct __attribute__((packed)) rtu_pool_queue {
  int8_t it;  // entry being worked on
  uint8_t function_id[RTU_POOL_QUEUE_LENGHT];
  rtu_register_data_t* function_parameter[RTU_POOL_QUEUE_LENGHT];
  uint32_t last_call_to_function[RTU_POOL_QUEUE_LENGHT];  // master_time of the last good decode, 0: never
};
using rtu_pool_queue_t = rtu_pool_queue;

enum rtu_pool_state : uint8_t {
  RTU_POOL_IDLE = 0,
  RTU_POOL_TRANSMITTING = 1,
  RTU_POOL_RECEIVING = 2,
  RTU_POOL_WAIT_AFTER_RECEIVE = 3,
  RTU_POOL_RECEIVE_ERROR = 4,
  RTU_POOL_STOP = 5,
  RTU_POOL_WAIT_FOR_QUIET = 6,  // bytes dropped until the line has been quiet RTU_QUIET_LINE_MS
};
using rtu_pool_state_t = rtu_pool_state;

extern rtu_pool_state_t rtu_pool;
extern uint32_t rtu_time_of_last_receive;
// Shared with the receive interrupt; the loop resets both before the request
// goes out, so before the response can start.
extern volatile uint16_t rtu_serial_previous_crc;
extern volatile uint8_t rtu_waiting_for_slave_addr;

// Describes the four blocks from the station configuration.
[[nodiscard]] int32_t rtu_serial_init(rtu_pool_queue_t* queue);
// Starts a cycle over the queue, unless one is still running.
[[nodiscard]] int32_t rtu_serial_start();
// At most one step of the engine.
[[nodiscard]] int32_t rtu_serial_pool(rtu_pool_queue_t* queue, srl_context_t* serial_context);
// End of a response: 1 at the byte where the running CRC becomes 0.
[[nodiscard]] uint8_t rtu_serial_callback(uint8_t current_data, const uint8_t* rx_buffer, uint16_t rx_bytes_counter);
// Wind speed (0.1 m/s) and direction (degrees) from the configured blocks:
// MODBUS_RET_OK for data read within RTU_MAXIMUM_VALUE_AGE, MODBUS_RET_DEGRADED
// for older data, MODBUS_RET_NOT_AVALIABLE for a block never read.
[[nodiscard]] int32_t rtu_get_wind_speed(uint16_t* out);
[[nodiscard]] int32_t rtu_get_wind_direction(uint16_t* out);
