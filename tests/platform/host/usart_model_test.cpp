// The virtual USART at register level: flags, clearing sequences, timing
// and the interrupt line, as RM0041 section 23 describes them.
#include <gtest/gtest.h>

#include "drivers/gpio_conf.h"
#include "devices/host_link.h"
#include "stm32f100.h"
#include "vm/board.h"
#include "vm/usart.h"

namespace {

// Bytes enter through inject or leave through a write to DR, virtual time moves on by whole
// character times, and the tests read SR, DR and the model's counters. The fixture sets the 24 MHz
// clock, the port and USART clocks and PA9 as alternate output. Each test then calls init with its
// own mode, after SystemInit because the divider comes from the core clock. What leaves the pin is
// collected in line.
constexpr vm::cycles_t CHAR_8N1 = 25000;  // 9600 baud, 10 bits, at 24 MHz

class UsartModel : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::power_on();
    SystemInit();
    RCC->APB2ENR |= RCC_APB2ENR_IOPAEN | RCC_APB2ENR_USART1EN;
    Configure_GPIO(GPIOA, 9, AFPP_OUTPUT_2MHZ);
  }
  static void init(uint16_t mode) {
    USART_InitTypeDef init{9600, USART_WordLength_8b, USART_StopBits_1, USART_Parity_No, mode,
                           USART_HardwareFlowControl_None};
    USART_Init(USART1, &init);
    USART1->CR1 |= USART_CR1_UE;
  }
  vm::UsartModel& usart = vm::usart1();
  sim::UsartPipe line{vm::usart1()};
};

TEST_F(UsartModel, OverrunIsClearedByStatusThenDataRead) {
  init(USART_Mode_Rx);
  usart.inject(0x11);
  usart.inject(0x22);
  // Two characters need two character times; the third is margin. 0x11 is still unread when 0x22
  // completes, which makes the overrun.
  vm::run_for(3 * CHAR_8N1);
  EXPECT_EQ(usart.overruns(), 1u);
  // A data read alone takes the byte but leaves the overrun flag.
  EXPECT_EQ(USART1->DR, 0x11u);
  // This status read, made while ORE is set, is the first half of the clearing sequence; the data
  // read after it completes it.
  EXPECT_EQ(USART1->SR & (USART_SR_ORE | USART_SR_RXNE), USART_SR_ORE);
  EXPECT_EQ(USART1->DR, 0x11u) << "the lost byte never reaches the data register";
  EXPECT_EQ(USART1->SR & USART_SR_ORE, 0u);
}

TEST_F(UsartModel, IdleLineFlagOncePerBurstWithItsInterrupt) {
  init(USART_Mode_Rx);
  USART1->CR1 |= USART_CR1_IDLEIE;
  const vm::cycles_t start = vm::now();
  usart.inject(0x41);
  // Ten cycles past the end of the byte RXNE is up, but IDLE needs one more whole character time
  // of silence.
  vm::run_until(start + CHAR_8N1 + 10);
  EXPECT_NE(USART1->SR & USART_SR_RXNE, 0u);
  EXPECT_EQ(USART1->SR & USART_SR_IDLE, 0u);
  vm::run_until(start + 2 * CHAR_8N1 + 10);
  EXPECT_NE(USART1->SR & USART_SR_IDLE, 0u);
  EXPECT_TRUE(vm::is_pending(USART1_IRQn));
  EXPECT_NE(static_cast<uint32_t>(USART1->SR), 0u);
  EXPECT_EQ(static_cast<uint32_t>(USART1->DR), 0x41u);
  EXPECT_EQ(USART1->SR & USART_SR_IDLE, 0u);
  vm::run_for(5 * CHAR_8N1);
  EXPECT_EQ(USART1->SR & USART_SR_IDLE, 0u) << "not again until another byte has arrived";
}

TEST_F(UsartModel, TransmitFlagsFollowTheShifter) {
  init(USART_Mode_Tx);
  const vm::cycles_t start = vm::now();
  EXPECT_EQ(USART1->SR & (USART_SR_TXE | USART_SR_TC), USART_SR_TXE | USART_SR_TC);
  USART1->DR = 0x5A;
  EXPECT_EQ(USART1->SR & (USART_SR_TXE | USART_SR_TC), 0u);
  // The idle frame sent after TE goes first; then the byte moves to the shifter.
  vm::run_until(start + CHAR_8N1 + 100);
  // TXE is back because DR is empty again, while TC stays clear until the shifter has sent the
  // byte.
  EXPECT_EQ(USART1->SR & (USART_SR_TXE | USART_SR_TC), USART_SR_TXE);
  vm::run_until(start + 2 * CHAR_8N1 + 100);
  EXPECT_NE(USART1->SR & USART_SR_TC, 0u);
  ASSERT_EQ(line.received().size(), 1u);
  EXPECT_EQ(line.received()[0].byte, 0x5A);
  EXPECT_NEAR(static_cast<double>(line.received()[0].at - start), 2.0 * CHAR_8N1, 50.0);
  // Status flags clear on a written 0 and ignore a written 1, so the inverted mask touches TC
  // alone.
  USART1->SR = ~USART_SR_TC;
  EXPECT_EQ(USART1->SR & USART_SR_TC, 0u);
}

TEST_F(UsartModel, BytesArriveOnlyWhileTheReceiverIsOn) {
  init(USART_Mode_Tx);
  usart.inject(0x01);
  vm::run_for(2 * CHAR_8N1);
  EXPECT_EQ(usart.lost_while_off(), 1u);
  EXPECT_EQ(USART1->SR & USART_SR_RXNE, 0u);
}

TEST_F(UsartModel, NothingLeavesThroughAPinThatIsNotAnAlternateOutput) {
  // Overrides the fixture's alternate-function setting: the transmitter still runs to TC, but the
  // pin does not carry its output.
  Configure_GPIO(GPIOA, 9, GPPP_OUTPUT_2MHZ);
  init(USART_Mode_Tx);
  USART1->DR = 0x33;
  vm::run_for(3 * CHAR_8N1);
  EXPECT_NE(USART1->SR & USART_SR_TC, 0u);
  EXPECT_TRUE(line.received().empty());
}

// Without the PLL the core runs at 8 MHz; the divider follows SystemCoreClock,
// so the line keeps its rate.
TEST(UsartModelClock, DividerFollowsTheCoreClock) {
  vm::power_on();
  RCC->APB2ENR |= RCC_APB2ENR_IOPAEN | RCC_APB2ENR_USART1EN;
  SystemCoreClock = 8000000;
  USART_InitTypeDef init{9600, USART_WordLength_8b, USART_StopBits_2, USART_Parity_No, USART_Mode_Tx,
                         USART_HardwareFlowControl_None};
  USART_Init(USART1, &init);
  // 8000000 / 9600 is 833.3, held as 833.
  EXPECT_EQ(USART1->BRR, 833u);
  USART1->CR1 |= USART_CR1_UE;
  // Two stop bits make 11 bits a character. The rounded divider gives 11 * 833 / 8 MHz = 1.1454 ms
  // against the ideal 1.1458 ms, about 0.04 % off and inside the 0.1 % allowed.
  EXPECT_NEAR(vm::to_seconds(vm::usart1().char_time()), 11.0 / 9600, 11.0 / 9600 * 0.001);
}

}  // namespace
