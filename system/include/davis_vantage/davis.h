// Davis console link: two non-blocking queries on the console's serial port,
// LOOP (one LOOP2 packet, parsed by the loop) and RXCHECK (reception
// statistics, parsed at once); a global state gives the port to one query at
// a time.
#pragma once

#include <cstdint>

#include "drivers/serial.h"

enum davis_query_state : uint8_t {
  DAVIS_QUERY_IDLE = 0,
  DAVIS_QUERY_SENDING_QUERY = 1,
  DAVIS_QUERY_RECEIVING_ACK = 2,
  DAVIS_QUERY_RECEIVING = 3,
  DAVIS_QUERY_OK = 4,
  DAVIS_QUERY_ERROR = 5,
};
using davis_query_state_t = davis_query_state;

enum dallas_global_state : uint8_t {
  DAVIS_GLOBAL_IDLE_OR_BLOCKING = 0,
  DAVIS_GLOBAL_LOOP = 1,
  DAVIS_GLOBAL_RXCHECK = 2,
  DAVIS_GLOBAL_WAKE_UP = 3,
};
using dallas_global_state_t = dallas_global_state;

enum davis_qf_t : uint8_t {
  DAVIS_QF_UNINITIALIZED = 0,
  DAVIS_QF_NOT_AVALIABLE = 1,
  DAVIS_QF_DEGRADED_COMM_BASE = 2,
  DAVIS_QF_DEGRADED_COMM_ODU = 3,
  DAVIS_QF_DEGRADED_BATTERY = 4,
  DAVIS_QF_FULL = 5,
};

constexpr uint32_t DAVIS_OK = 0;
constexpr uint32_t DAVIS_NOT_AVALIABLE = 1;
constexpr uint32_t DAVIS_WRONG_CRC = 2;
constexpr uint32_t DAVIS_WRONG_PARAMETER = 3;
constexpr uint32_t DAVIS_BUSY = 4;
constexpr uint32_t DAVIS_GEN_FAIL = 127;

constexpr uint16_t LOOP_PACKET_LN = 100;  // DAVIS_ACK and the 99-byte LOOP2 packet
constexpr uint16_t RX_CHECK_LN_WITH_ACK = 32;
constexpr uint16_t RX_CHECK_MIN_LN_WITH_ACK = 16;
constexpr uint32_t DAVIS_DEFAULT_BAUDRATE = 19200;

extern srl_context_t* davis_serial_context;
extern uint8_t davis_avaliable;
extern davis_qf_t davis_quality_factor;
extern dallas_global_state_t davis_global_state;
extern davis_query_state_t davis_loop_state;
extern davis_query_state_t davis_rx_check_state;
extern davis_query_state_t davis_wake_up_state;
extern uint16_t davis_base_total_packet_received, davis_base_total_packet_missed, davis_base_resynchronizations,
    davis_base_packets_in_the_row, davis_base_crc_errors;
extern uint32_t davis_last_good_loop;
extern uint32_t davis_last_good_rxcheck;

// Binds the link to an initialised port (its receive buffer holds the
// answers, so it must take a whole LOOP answer) and arms the port's
// inter-byte timeout; the console is taken as present and both queries
// start afresh.
[[nodiscard]] uint32_t davis_init(srl_context_t* ctx);
[[nodiscard]] uint32_t davis_loop_packet_pooler(uint8_t* loop_avaliable_flag);
[[nodiscard]] uint32_t davis_rxcheck_packet_pooler();
[[nodiscard]] uint32_t davis_trigger_loop_packet();
[[nodiscard]] uint32_t davis_trigger_rxcheck_packet();
