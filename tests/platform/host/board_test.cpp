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
  // Clocks on for everything: an unserved block must not hide behind a gate.
  RCC->APB1ENR = 0xFFFFFFFF;
  RCC->APB2ENR = 0xFFFFFFFF;
  RCC->AHBENR = 0xFFFFFFFF;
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
  EXPECT_DEATH(vm::board().get<vm::GpioPort>("TIM7"), "no model TIM7 of the kind asked for");
  EXPECT_DEATH(vm::board().get<vm::GpioPort>("I2C1"), "no model I2C1");
}

}  // namespace
