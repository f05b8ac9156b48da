// The virtual board: one model per peripheral of the chip, mapped at its bus
// address, plus the hooks device models and tests use to reach the pins.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "stm32f100_regs.h"
#include "vm/adc.h"
#include "vm/dac.h"
#include "vm/usart.h"
#include "vm/vm.h"

namespace vm {

// Core clock after the RCC configuration, for models that count clocks.
uint32_t hclk_hz();
// Cycles of the 24 MHz virtual time per peripheral clock period.
inline cycles_t cycles_per_clock() { return CORE_HZ / hclk_hz(); }

class Nvic : public Peripheral {
 public:
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  bool enabled(int irq) const { return (enabled_[irq >> 5] >> (irq & 31)) & 1u; }
  int priority(int irq) const;

 private:
  uint32_t enabled_[8] = {};
};

class Scb : public Peripheral {
 public:
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  uint32_t shpr(int index) const;
  uint32_t prigroup() const { return prigroup_; }

 private:
  uint32_t prigroup_ = 0;
};

class SysTickModel : public Peripheral, public Clocked {
 public:
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  void on_due(cycles_t at) override;
  uint64_t wraps() const { return wraps_; }

 private:
  void restart(cycles_t from);
  cycles_t period() const;
  cycles_t start_ = 0;  // moment the counter was last loaded from LOAD
  uint64_t wraps_ = 0;
};

class Rcc : public Peripheral, public Clocked {
 public:
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  void on_due(cycles_t at) override;
  uint32_t hclk() const;
  // Device failure: the 8 MHz crystal does not oscillate.
  bool crystal_dead = false;

 private:
  uint32_t cr_ = 0;
  cycles_t hse_ready_at_ = NEVER;
  cycles_t pll_ready_at_ = NEVER;
  uint32_t csr_flags_ = 0;
};

class GpioPort : public Peripheral {
 public:
  explicit GpioPort(char name) : name_(name) {}
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;

  char name() const { return name_; }
  // An outside device drives an input pin (or lets it float again).
  void drive(int pin, bool level);
  void release(int pin);
  // The level the pin shows to the outside world.
  bool level(int pin) const;
  uint32_t mode_field(int pin) const;
  // Called whenever the pin's outside level changes.
  using Listener = std::function<void(int pin, bool level, cycles_t at)>;
  void on_change(Listener listener) { listeners_.push_back(std::move(listener)); }

 private:
  uint32_t idr() const;
  void set_odr(uint32_t odr);
  void notify(uint32_t before);
  char name_;
  uint32_t crl_ = 0x44444444, crh_ = 0x44444444, odr_ = 0;
  uint32_t driven_ = 0, drive_level_ = 0;
  std::vector<Listener> listeners_;
};

// General-purpose and basic timers: the counter, the update event and its
// interrupt.
class TimerModel : public Peripheral, public Clocked {
 public:
  TimerModel(uintptr_t base, int irq) : base_(base), irq_(irq) {}
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  void on_due(cycles_t at) override;
  uint64_t updates() const { return updates_; }
  bool running() const;

 private:
  TIM_TypeDef* regs() const { return periph<TIM_TypeDef>(base_); }
  cycles_t period() const;
  void restart(cycles_t from);
  void update_irq();
  uintptr_t base_;
  int irq_;
  cycles_t start_ = 0;
  uint64_t updates_ = 0;
};

class Iwdg : public Peripheral, public Clocked {
 public:
  // The internal low-speed oscillator: 40 kHz nominal, 30 to 60 kHz from
  // chip to chip, so the timeout of a given set-up varies by a factor of two.
  static constexpr uint32_t LSI_NOMINAL_HZ = 40000;
  static constexpr uint32_t LSI_MIN_HZ = 30000;
  static constexpr uint32_t LSI_MAX_HZ = 60000;
  uint32_t lsi_hz = LSI_NOMINAL_HZ;
  void reset() override;
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
  void on_due(cycles_t at) override;
  bool running() const { return running_; }
  uint64_t reloads() const { return reloads_; }
  cycles_t last_reload() const { return last_reload_; }
  cycles_t timeout() const;

 private:
  bool running_ = false, unlocked_ = false;
  uint32_t pr_ = 0, rlr_ = 0xFFF;
  uint64_t reloads_ = 0;
  cycles_t last_reload_ = 0;
};

// Backup data registers: kept in persistent(), writable only while the
// backup domain is unlocked (PWR_CR.DBP).
class Bkp : public Peripheral {
 public:
  uint32_t read(uint32_t offset, uint32_t& cell) override;
  void write(uint32_t offset, uint32_t value, uint32_t& cell) override;
};

// A block whose registers are plain memory with a reset value of zero.
class PlainBlock : public Peripheral {
 public:
  PlainBlock(uintptr_t base, uint32_t size) : base_(base), size_(size) {}
  void reset() override;

 private:
  uintptr_t base_;
  uint32_t size_;
};

struct Board {
  Board();
  void reset();
  GpioPort& gpio(char port);

  Nvic nvic;
  Scb scb;
  SysTickModel systick;
  Rcc rcc;
  GpioPort gpioa{'A'}, gpiob{'B'}, gpioc{'C'}, gpiod{'D'};
  TimerModel tim2{TIM2_BASE, TIM2_IRQn};
  TimerModel tim3{TIM3_BASE, TIM3_IRQn};
  TimerModel tim4{TIM4_BASE, TIM4_IRQn};
  TimerModel tim7{TIM7_BASE, TIM7_IRQn};
  TimerModel tim1{TIM1_BASE, TIM1_UP_TIM16_IRQn};
  TimerModel tim17{TIM17_BASE, TIM1_TRG_COM_TIM17_IRQn};
  UsartModel usart1{USART1_BASE, USART1_IRQn, gpioa, 9};  // host port, TX on PA9
  UsartModel usart2{USART2_BASE, USART2_IRQn, gpioa, 2};  // RS-485 sensor bus, TX on PA2
  Iwdg iwdg;
  Bkp bkp;
  Adc adc1;
  Dac dac;
  PlainBlock pwr{PWR_BASE, 0x400};
  PlainBlock flash{FLASH_R_BASE, 0x400};
  PlainBlock afio{AFIO_BASE, 0x400};
  PlainBlock exti{EXTI_BASE, 0x400};
  PlainBlock dbgmcu{DBGMCU_BASE, 0x10};
  PlainBlock itm{ITM_BASE, 0x1000};
  PlainBlock coredebug{COREDEBUG_BASE, 0x10};
};

Board& board();

}  // namespace vm
