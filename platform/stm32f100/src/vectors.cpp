// Vector table from NMI on. Every vector that no part of the firmware serves
// is a weak alias of Default_Handler, which stops: at a breakpoint when a
// debugger is attached, in an endless loop otherwise (the watchdog then resets
// the chip). The hard, bus and usage fault entries belong to the platform.
#include "vectors.h"

#include "stm32f100.h"

// Besides the unserved vectors, fault_dump_and_stop also ends here once it has sent its frame. It
// must not return, since nothing has cleared the cause of the exception.
extern "C" void Default_Handler() {
  cpu_debug_break();
  for (;;) {
    platform_wait();
  }
}

// A normal definition of the same name elsewhere replaces the weak one at link time, with no edit
// to the table. The alias needs its target defined in this translation unit under exactly this
// unmangled name, hence extern "C" on Default_Handler.
#define WEAK_DEFAULT __attribute__((weak, alias("Default_Handler")))

extern "C" {
// HardFault, BusFault and UsageFault have no weak entry, so the link fails if their real handlers
// are absent. For the names listed here a misspelt handler links without complaint and the vector
// still ends in Default_Handler.
void NMI_Handler() WEAK_DEFAULT;
void MemManage_Handler() WEAK_DEFAULT;
void SVC_Handler() WEAK_DEFAULT;
void DebugMon_Handler() WEAK_DEFAULT;
void PendSV_Handler() WEAK_DEFAULT;
// SystemInit uses SysTick with its interrupt off and never gets here, but SysTick_Config turns the
// interrupt on and so needs a real handler.
void SysTick_Handler() WEAK_DEFAULT;
void WWDG_IRQHandler() WEAK_DEFAULT;
void PVD_IRQHandler() WEAK_DEFAULT;
void TAMPER_IRQHandler() WEAK_DEFAULT;
void RTC_IRQHandler() WEAK_DEFAULT;
void FLASH_IRQHandler() WEAK_DEFAULT;
void RCC_IRQHandler() WEAK_DEFAULT;
void EXTI0_IRQHandler() WEAK_DEFAULT;
void EXTI1_IRQHandler() WEAK_DEFAULT;
void EXTI2_IRQHandler() WEAK_DEFAULT;
void EXTI3_IRQHandler() WEAK_DEFAULT;
void EXTI4_IRQHandler() WEAK_DEFAULT;
void DMA1_Channel1_IRQHandler() WEAK_DEFAULT;
void DMA1_Channel2_IRQHandler() WEAK_DEFAULT;
void DMA1_Channel3_IRQHandler() WEAK_DEFAULT;
void DMA1_Channel4_IRQHandler() WEAK_DEFAULT;
void DMA1_Channel5_IRQHandler() WEAK_DEFAULT;
void DMA1_Channel6_IRQHandler() WEAK_DEFAULT;
void DMA1_Channel7_IRQHandler() WEAK_DEFAULT;
void ADC1_IRQHandler() WEAK_DEFAULT;
void EXTI9_5_IRQHandler() WEAK_DEFAULT;
void TIM1_BRK_TIM15_IRQHandler() WEAK_DEFAULT;
void TIM1_UP_TIM16_IRQHandler() WEAK_DEFAULT;
// TIM17 has no vector of its own; its handler must carry this combined name.
void TIM1_TRG_COM_TIM17_IRQHandler() WEAK_DEFAULT;
void TIM1_CC_IRQHandler() WEAK_DEFAULT;
void TIM2_IRQHandler() WEAK_DEFAULT;
void TIM3_IRQHandler() WEAK_DEFAULT;
void TIM4_IRQHandler() WEAK_DEFAULT;
void I2C1_EV_IRQHandler() WEAK_DEFAULT;
void I2C1_ER_IRQHandler() WEAK_DEFAULT;
void I2C2_EV_IRQHandler() WEAK_DEFAULT;
void I2C2_ER_IRQHandler() WEAK_DEFAULT;
void SPI1_IRQHandler() WEAK_DEFAULT;
void SPI2_IRQHandler() WEAK_DEFAULT;
void USART1_IRQHandler() WEAK_DEFAULT;
void USART2_IRQHandler() WEAK_DEFAULT;
void USART3_IRQHandler() WEAK_DEFAULT;
void EXTI15_10_IRQHandler() WEAK_DEFAULT;
void RTCAlarm_IRQHandler() WEAK_DEFAULT;
void CEC_IRQHandler() WEAK_DEFAULT;
void TIM6_DAC_IRQHandler() WEAK_DEFAULT;
void TIM7_IRQHandler() WEAK_DEFAULT;
}

#undef WEAK_DEFAULT

// Position alone binds a handler to its vector: index i is vector i + 2, and interrupt n sits at
// index n + 14. TIM7, interrupt 55, is index 69 and vector 71, the last of the 70 entries. The
// nullptr entries keep the numbering of vectors without a handler, so removing one would shift
// everything after it. The used attribute keeps the table although no code refers to it.
extern "C" __attribute__((section(".isr_vector.handlers"), used))
const isr_t vector_table_handlers[VECTOR_COUNT - VECTOR_FIRST_HANDLER] = {
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    DebugMon_Handler,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    WWDG_IRQHandler,             // 0
    PVD_IRQHandler,
    TAMPER_IRQHandler,
    RTC_IRQHandler,
    FLASH_IRQHandler,
    RCC_IRQHandler,
    EXTI0_IRQHandler,
    EXTI1_IRQHandler,
    EXTI2_IRQHandler,
    EXTI3_IRQHandler,
    EXTI4_IRQHandler,            // 10
    DMA1_Channel1_IRQHandler,
    DMA1_Channel2_IRQHandler,
    DMA1_Channel3_IRQHandler,
    DMA1_Channel4_IRQHandler,
    DMA1_Channel5_IRQHandler,
    DMA1_Channel6_IRQHandler,
    DMA1_Channel7_IRQHandler,
    ADC1_IRQHandler,
    nullptr,
    nullptr,                     // 20
    nullptr,
    nullptr,
    EXTI9_5_IRQHandler,
    TIM1_BRK_TIM15_IRQHandler,
    TIM1_UP_TIM16_IRQHandler,
    TIM1_TRG_COM_TIM17_IRQHandler,
    TIM1_CC_IRQHandler,
    TIM2_IRQHandler,
    TIM3_IRQHandler,
    TIM4_IRQHandler,             // 30
    I2C1_EV_IRQHandler,
    I2C1_ER_IRQHandler,
    I2C2_EV_IRQHandler,
    I2C2_ER_IRQHandler,
    SPI1_IRQHandler,
    SPI2_IRQHandler,
    USART1_IRQHandler,
    USART2_IRQHandler,
    USART3_IRQHandler,
    EXTI15_10_IRQHandler,        // 40
    RTCAlarm_IRQHandler,
    CEC_IRQHandler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,                     // 50
    nullptr,
    nullptr,
    nullptr,
    TIM6_DAC_IRQHandler,
    TIM7_IRQHandler,             // 55
};
