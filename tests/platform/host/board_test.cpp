// The board's map: a register no model serves stops the run and says whose
// it is, a port the chip lacks is refused, and every model sits at the
// address the chip has for it.
#include "vm/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stm32f100.h"
#include "vm/memory_map.h"
#include "vm/timer.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

reg32& reg_at(uintptr_t address) { return *periph<reg32>(address); }

struct Unserved {
  const char* name;
  uintptr_t address;
  bool write;
  const char* message;  // regular expression
};


// Blocks the chip has and the board does not model yet, and gaps of the map.
const Unserved UNSERVED[] = {
    {"i2c2_control", 0x40005800, true, "write to 0x40005800 \\(I2C2\\)"},
    {"i2c2_status", 0x40005800 + 0x14, false, "read of 0x40005814 \\(I2C2\\)"},
    {"spi1", 0x40013000, true, "write to 0x40013000 \\(SPI1\\)"},
    {"dma2", 0x40020400, false, "read of 0x40020400 \\(DMA2\\)"},
    {"flash_interface", FLASH_R_BASE, false, "read of 0x40022000 \\(FLASH interface\\)"},
    {"missing_port", 0x40011800, false, "read of 0x40011800 \\(GPIOE\\)"},
    {"tim6", TIM6_BASE, true, "write to 0x40001000 \\(TIM6\\)"},
    {"dwt", 0xE0001000, false, "read of 0xe0001000 \\(DWT\\)"},
    {"gap_after_dac", 0x40007C00, false, "read of 0x40007c00 \\(reserved\\)"},
};

class UnservedAccess : public ::testing::TestWithParam<Unserved> {};

TEST_P(UnservedAccess, StopsTheRunNamingAddressAndPeripheral) {
  const Unserved& u = GetParam();
  vm::power_on();
  // Every clock of the board on: an unserved block must not hide behind a gate.
  for (const vm::Model* m : vm::board().models()) {
    const vm::ClockGate& gate = m->spec().gate;
    if (gate.mask != 0) {
      reg_at(RCC_BASE + gate.rcc_offset) |= gate.mask;
    }
  }
  EXPECT_DEATH(
      {
        if (u.write) {
          reg_at(u.address) = 1;
        } else {
          std::printf("%u\n", static_cast<uint32_t>(reg_at(u.address)));
        }
      },
      std::string("vm: ") + u.message + ".*no model serves this address");
}

INSTANTIATE_TEST_SUITE_P(Map, UnservedAccess, ::testing::ValuesIn(UNSERVED),
                         case_name);

struct Unhandled {
  const char* name;
  uintptr_t address;
  uint32_t value;
  const char* message;  // regular expression
};

// Bits a model does not handle, in a register it serves and in a word of its
// block where it serves none.
const Unhandled UNHANDLED[] = {
    {"i2c_pos", I2C1_BASE + offsetof(I2C_TypeDef, CR1), I2C_CR1_PE | I2C_CR1_POS,
     "0x00000801 to I2C1 CR1 \\(0x40005400 \\(I2C1\\)\\) .* sets bits 0x00000800"},
    {"clock_of_a_block_without_model", RCC_BASE + offsetof(RCC_TypeDef, APB1ENR),
     RCC_APB1ENR_TIM2EN | RCC_APB1ENR_TIM6EN, "0x00000011 to RCC APB1ENR .* sets bits 0x00000010"},
    {"usart_parity", USART1_BASE + offsetof(USART_TypeDef, CR1), USART_CR1_UE | USART_CR1_PCE,
     "0x00002400 to USART1 CR1 .* sets bits 0x00000400"},
    {"dma_channel_register", DMA1_BASE + offsetof(DMA_TypeDef, CH[6].CCR), DMA_CCR_MEM2MEM,
     "0x00004000 to DMA1 CCR\\[7\\] .* sets bits 0x00004000"},
    {"nvic_low_priority_bits", NVIC_BASE + offsetof(NVIC_Type, IPR[1]), 0x00000001,
     "0x00000001 to NVIC IPR\\[1\\] .* sets bits 0x00000001"},
    {"no_register_there", TIM2_BASE + offsetof(TIM_TypeDef, RCR), 1,
     "0x00000001 to 0x40000030 \\(TIM2\\) at .* sets bits 0x00000001"},
};

class UnhandledBits : public ::testing::TestWithParam<Unhandled> {};

TEST_P(UnhandledBits, StopTheRunNamingRegisterAndBits) {
  const Unhandled& u = GetParam();
  vm::power_on();
  RCC->APB1ENR = RCC_APB1ENR_TIM2EN | RCC_APB1ENR_I2C1EN;
  RCC->APB2ENR = RCC_APB2ENR_USART1EN;
  RCC->AHBENR = RCC_AHBENR_DMA1EN;
  EXPECT_DEATH(reg_at(u.address) = u.value, std::string("vm: write of ") + u.message + " that its model does not handle");
}

INSTANTIATE_TEST_SUITE_P(Registers, UnhandledBits, ::testing::ValuesIn(UNHANDLED), case_name);

// What a model leaves out but keeps as written passes: I2C1's clock
// frequency field beside its interrupt enables.
TEST(HandledBits, AreTakenAndKeptAsWritten) {
  vm::power_on();
  RCC->APB1ENR = RCC_APB1ENR_I2C1EN;
  I2C1->CR2 = 24 | I2C_CR2_ITEVTEN;
  EXPECT_EQ(static_cast<uint32_t>(I2C1->CR2), 24u | I2C_CR2_ITEVTEN);
}

// No debugger and no trace probe: these read as zero whatever was written.
TEST(ReadsAsZero, DebugAndTraceBlocksReadZeroAndTakeWrites) {
  vm::power_on();
  CoreDebug->DEMCR = CoreDebug_DEMCR_TRCENA;
  ITM->TCR = ITM_TCR_ITMENA;
  EXPECT_EQ(static_cast<uint32_t>(CoreDebug->DHCSR), 0u);
  EXPECT_EQ(static_cast<uint32_t>(CoreDebug->DEMCR), 0u);
  EXPECT_EQ(static_cast<uint32_t>(ITM->TCR), 0u);
}

// The reset bit of a peripheral sits where its enable bit does: setting it
// puts the model back to its reset state and holds it there until cleared.
TEST(ResetLine, HoldsThePeripheralInResetUntilReleased) {
  vm::power_on();
  RCC->APB1ENR = RCC_APB1ENR_TIM7EN;
  TIM7->PSC = 23;
  TIM7->ARR = 999;
  TIM7->CR1 = TIM_CR1_CEN;
  vm::run_for(vm::ms(5));
  ASSERT_TRUE(vm::tim7().running());
  ASSERT_GT(vm::tim7().updates(), 0u);

  RCC->APB1RSTR = RCC_APB1ENR_TIM7EN;
  EXPECT_FALSE(vm::tim7().running());
  EXPECT_EQ(vm::tim7().updates(), 0u);
  TIM7->ARR = 5;  // ignored while held
  EXPECT_EQ(static_cast<uint32_t>(TIM7->ARR), 0u);
  RCC->APB1RSTR = 0;
  EXPECT_EQ(static_cast<uint32_t>(TIM7->PSC), 0u);
  TIM7->ARR = 5;
  EXPECT_EQ(static_cast<uint32_t>(TIM7->ARR), 5u);
}

TEST(GpioPorts, EachPortLetterGivesThatPort) {
  for (const char port : {'A', 'B', 'C', 'D'}) {
    EXPECT_EQ(vm::board().gpio(port).port(), port);
  }
  EXPECT_NE(&vm::board().gpio('A'), &vm::board().gpio('D'));
}

TEST(GpioPorts, APortTheChipLacksStopsTheRun) {
  EXPECT_DEATH(vm::board().gpio('E'), "no GPIO port E");
  EXPECT_DEATH(vm::board().gpio('a'), "no GPIO port a");
}

// A model registered at another block's address would answer for the wrong
// registers; the chip's own map says whose each base is.
TEST(Registration, EveryModelSitsAtItsOwnBlock) {
  ASSERT_FALSE(vm::board().models().empty());
  for (const vm::Model* m : vm::board().models()) {
    EXPECT_STREQ(vm::peripheral_name(m->spec().base), m->name());
    EXPECT_STREQ(vm::peripheral_name(m->spec().base + m->spec().size - 1), m->name());
    EXPECT_EQ(vm::board().find(m->name()), m);
  }
}

TEST(Registration, AskingForAModelAsAnotherKindStopsTheRun) {
  EXPECT_DEATH(vm::board().get<vm::GpioModel>("TIM7"), "no model TIM7 of the kind asked for");
  EXPECT_DEATH(vm::board().get<vm::GpioModel>("I2C1"), "no model I2C1");
}

}  // namespace
