// The serial driver's read-modify-writes of USART CR1 against the tick that
// starts a delayed transmission in between: the virtual board takes the tick
// exactly between the read and the write of CR1, which on the chip happens
// once in a while. The change the tick made must survive the loop's write.
#include <gtest/gtest.h>

#include "drivers/serial.h"
#include "irq_priorities.h"
#include "support/serial_bench.h"
#include "station_interface.h"
#include "vm/usart.h"
#include "vm/vm.h"

namespace {

uint8_t never_ends(uint8_t, const uint8_t*, uint16_t) { return 0; }

TEST(SerialCr1Guard, TickBetweenReadAndWriteOfCr1KeepsItsChange) {
  serial_bench_bring_up();
  srl_context_t* const ctx = main_wx_srl_ctx_ptr;  // the sensor bus: its transmissions wait for the tick
  size_t sent = 0;
  const vm::Subscription line = vm::usart2().on_transmit([&](uint8_t, vm::cycles_t) { ++sent; });

  // A Modbus request waits for the tick's delayed start.
  for (int i = 0; i < 8; ++i) {
    srl_usart2_tx_buffer[i] = static_cast<uint8_t>(0x30 + i);
  }
  const uint32_t before = master_time;
  while (master_time == before) {
    vm::run_for(vm::us(50));  // just past a tick
  }
  ASSERT_EQ(srl_start_tx(ctx, 8), SRL_OK);
  ASSERT_EQ(ctx->srl_tx_state, SRL_TX_WAITING);
  vm::run_for(vm::ms(9));  // the next tick is not due yet: forced below
  ASSERT_EQ(ctx->srl_tx_state, SRL_TX_WAITING);

  // The loop arms the reception; the tick comes right after it read CR1.
  const uint32_t cr1_bus = cpu_bus_address(&USART2->CR1);
  vm::pend_after_read(cr1_bus, SysTick_IRQn);
  ASSERT_EQ(srl_receive_data_with_callback(ctx, never_ends), SRL_OK);
  EXPECT_EQ(vm::basepri(), 0u);
  // The forced tick started the transmission: state and enables both stand.
  EXPECT_NE(ctx->srl_tx_state, SRL_TX_WAITING);
  EXPECT_EQ(USART2->CR1.cell & (USART_CR1_RE | USART_CR1_RXNEIE), USART_CR1_RE | USART_CR1_RXNEIE);

  vm::run_for(vm::ms(20));
  EXPECT_EQ(ctx->srl_tx_state, SRL_TX_IDLE) << "the transmission ended";
  EXPECT_EQ(sent, 8u);
  EXPECT_EQ(USART2->CR1.cell & (USART_CR1_TE | USART_CR1_TXEIE | USART_CR1_TCIE), 0u);
  EXPECT_EQ(ctx->srl_rx_state, SRL_RXING);
}

// A handler at a better priority than the guard still runs inside it.
TEST(SerialCr1Guard, ModemInterruptsAreNotHeldBack) {
  serial_bench_bring_up();
  EXPECT_LT(it_priority(TIM7_IRQn), it_priority(SysTick_IRQn));
  EXPECT_LT(it_priority(TIM4_IRQn), it_priority(SysTick_IRQn));
  cpu_set_basepri(uint32_t{it_priority(SysTick_IRQn)} << (8 - NVIC_PRIO_BITS));
  vm::set_pending(TIM7_IRQn);
  NVIC_EnableIRQ(TIM7_IRQn);
  TIM7->SR = 0;  // an access: a point where the pending interrupt is taken
  EXPECT_FALSE(vm::is_pending(TIM7_IRQn));
  vm::set_pending(SysTick_IRQn);
  TIM7->SR = 0;
  EXPECT_TRUE(vm::is_pending(SysTick_IRQn)) << "held back";
  cpu_set_basepri(0);
  EXPECT_FALSE(vm::is_pending(SysTick_IRQn)) << "taken as the guard goes";
}

}  // namespace
