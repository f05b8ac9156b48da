// Peripheral blocks of the STM32F100 value line (RM0041, memory map), the
// parts the smaller packages lack included, so that a stray access is named
// whatever it hits.
#include "vm/memory_map.h"

#include <cstdio>

namespace vm {
namespace {

struct Block {
  uintptr_t base;
  uint32_t size;
  const char* name;
};

constexpr uint32_t APB_BLOCK = 0x400;

constexpr Block BLOCKS[] = {
    // APB1
    {0x40000000, APB_BLOCK, "TIM2"},
    {0x40000400, APB_BLOCK, "TIM3"},
    {0x40000800, APB_BLOCK, "TIM4"},
    {0x40000C00, APB_BLOCK, "TIM5"},
    {0x40001000, APB_BLOCK, "TIM6"},
    {0x40001400, APB_BLOCK, "TIM7"},
    {0x40001800, APB_BLOCK, "TIM12"},
    {0x40001C00, APB_BLOCK, "TIM13"},
    {0x40002000, APB_BLOCK, "TIM14"},
    {0x40002800, APB_BLOCK, "RTC"},
    {0x40002C00, APB_BLOCK, "WWDG"},
    {0x40003000, APB_BLOCK, "IWDG"},
    {0x40003800, APB_BLOCK, "SPI2"},
    {0x40004400, APB_BLOCK, "USART2"},
    {0x40004800, APB_BLOCK, "USART3"},
    {0x40004C00, APB_BLOCK, "UART4"},
    {0x40005000, APB_BLOCK, "UART5"},
    {0x40005400, APB_BLOCK, "I2C1"},
    {0x40005800, APB_BLOCK, "I2C2"},
    {0x40006C00, APB_BLOCK, "BKP"},
    {0x40007000, APB_BLOCK, "PWR"},
    {0x40007400, APB_BLOCK, "DAC"},
    {0x40007800, APB_BLOCK, "CEC"},
    // APB2
    {0x40010000, APB_BLOCK, "AFIO"},
    {0x40010400, APB_BLOCK, "EXTI"},
    {0x40010800, APB_BLOCK, "GPIOA"},
    {0x40010C00, APB_BLOCK, "GPIOB"},
    {0x40011000, APB_BLOCK, "GPIOC"},
    {0x40011400, APB_BLOCK, "GPIOD"},
    {0x40011800, APB_BLOCK, "GPIOE"},
    {0x40011C00, APB_BLOCK, "GPIOF"},
    {0x40012000, APB_BLOCK, "GPIOG"},
    {0x40012400, APB_BLOCK, "ADC1"},
    {0x40012C00, APB_BLOCK, "TIM1"},
    {0x40013000, APB_BLOCK, "SPI1"},
    {0x40013800, APB_BLOCK, "USART1"},
    {0x40014000, APB_BLOCK, "TIM15"},
    {0x40014400, APB_BLOCK, "TIM16"},
    {0x40014800, APB_BLOCK, "TIM17"},
    // AHB
    {0x40020000, APB_BLOCK, "DMA1"},
    {0x40020400, APB_BLOCK, "DMA2"},
    {0x40021000, APB_BLOCK, "RCC"},
    {0x40022000, APB_BLOCK, "FLASH interface"},
    {0x40023000, APB_BLOCK, "CRC"},
    // Cortex-M3 private peripheral bus; the system control space split into
    // its parts, the rest of it last so the parts win.
    {0xE0000000, 0x1000, "ITM"},
    {0xE0001000, 0x1000, "DWT"},
    {0xE0002000, 0x1000, "FPB"},
    {0xE000E010, 0x10, "SysTick"},
    {0xE000E100, 0x400, "NVIC"},
    {0xE000ED00, 0x90, "SCB"},
    {0xE000ED90, 0x60, "MPU"},
    {0xE000EDF0, 0x10, "CoreDebug"},
    {0xE000EF00, 0x4, "NVIC"},  // STIR
    {0xE000E000, 0x1000, "SCS"},
    {0xE0040000, 0x1000, "TPIU"},
    {0xE0042000, 0x1000, "DBGMCU"},
};

}  // namespace

const char* peripheral_name(uintptr_t address) {
  for (const Block& b : BLOCKS) {
    if (address >= b.base && address - b.base < b.size) {
      return b.name;
    }
  }
  return "reserved";
}

std::string describe_address(uintptr_t address) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%08lx (%s)", static_cast<unsigned long>(address), peripheral_name(address));
  return text;
}

}  // namespace vm
