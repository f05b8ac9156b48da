// GPIO model.
#include "vm/gpio.h"

#include <cstring>

#include "stm32f100_regs.h"

namespace vm {
namespace {

// The ports of the board's chip: the 48- and 64-pin packages bond out A to D.
const Registered<GpioModel> gpioa_model({"GPIOA", GPIOA_BASE, 0x400, apb2_clock(RCC_APB2ENR_IOPAEN)});
const Registered<GpioModel> gpiob_model({"GPIOB", GPIOB_BASE, 0x400, apb2_clock(RCC_APB2ENR_IOPBEN)});
const Registered<GpioModel> gpioc_model({"GPIOC", GPIOC_BASE, 0x400, apb2_clock(RCC_APB2ENR_IOPCEN)});
const Registered<GpioModel> gpiod_model({"GPIOD", GPIOD_BASE, 0x400, apb2_clock(RCC_APB2ENR_IOPDEN)});

}  // namespace

GpioModel::GpioModel(const ModelSpec& spec) : Model(spec), port_(spec.name[std::strlen(spec.name) - 1]) {}

void GpioModel::reset() {
  const uint32_t before = idr();
  set_modes(0x44444444, 0x44444444);  // every pin a floating input
  odr_ = 0;
  notify(before);
}

uint32_t GpioModel::mode_field(int pin) const {
  const uint32_t cr = pin < 8 ? crl_ : crh_;
  return (cr >> ((pin & 7) * 4)) & 0xF;
}

void GpioModel::set_modes(uint32_t crl, uint32_t crh) {
  crl_ = crl;
  crh_ = crh;
  outputs_ = open_drain_ = pull_ups_ = 0;
  for (int pin = 0; pin < 16; ++pin) {
    const uint32_t field = mode_field(pin);
    const uint32_t bit = 1u << pin;
    if ((field & 3u) != 0) {
      outputs_ |= bit;
      open_drain_ |= (field & 4u) != 0 ? bit : 0u;
    } else if ((field >> 2) == 2) {
      pull_ups_ |= bit;
    }
  }
}

uint32_t GpioModel::levels() const {
  // Outputs show the output register; an open-drain one released is pulled
  // up unless the outside drives it low. Inputs show what drives them, or
  // the pull-up (input mode 2 with the output bit set).
  const uint32_t inputs = ~outputs_ & 0xFFFF;
  const uint32_t pulled_low = open_drain_ & driven_ & ~drive_level_;
  return (outputs_ & odr_ & ~pulled_low) | (inputs & driven_ & drive_level_) | (inputs & ~driven_ & pull_ups_ & odr_);
}

bool GpioModel::level(int pin) const { return (idr() >> pin) & 1u; }

void GpioModel::notify(uint32_t before) {
  const uint32_t after = levels();
  idr_ = after;
  const uint32_t changed = before ^ after;
  if (changed == 0) {
    return;
  }
  for (int pin = 0; pin < 16; ++pin) {
    if ((changed >> pin) & 1u) {
      listeners_.notify(pin, (after >> pin) & 1u, now());
    }
  }
}

void GpioModel::set_odr(uint32_t odr) {
  if ((odr & 0xFFFF) == odr_) {
    return;  // the pins stay as they are: an LED set again at every sample
  }
  const uint32_t before = idr();
  odr_ = odr & 0xFFFF;
  notify(before);
}

void GpioModel::drive(int pin, bool level) {
  const uint32_t before = idr();
  driven_ |= 1u << pin;
  drive_level_ = level ? (drive_level_ | (1u << pin)) : (drive_level_ & ~(1u << pin));
  notify(before);
}

void GpioModel::release(int pin) {
  const uint32_t before = idr();
  driven_ &= ~(1u << pin);
  notify(before);
}

uint32_t GpioModel::read(uint32_t offset, uint32_t& cell) {
  switch (offset) {
    case offsetof(GPIO_TypeDef, CRL):
      return crl_;
    case offsetof(GPIO_TypeDef, CRH):
      return crh_;
    case offsetof(GPIO_TypeDef, IDR):
      return idr();
    case offsetof(GPIO_TypeDef, ODR):
      return odr_;
    case offsetof(GPIO_TypeDef, BSRR):
    case offsetof(GPIO_TypeDef, BRR):
      return 0;  // write-only
    default:
      return cell;
  }
}

void GpioModel::write(uint32_t offset, uint32_t value, uint32_t& cell) {
  switch (offset) {
    case offsetof(GPIO_TypeDef, CRL): {
      const uint32_t before = idr();
      set_modes(value, crh_);
      notify(before);
      return;
    }
    case offsetof(GPIO_TypeDef, CRH): {
      const uint32_t before = idr();
      set_modes(crl_, value);
      notify(before);
      return;
    }
    case offsetof(GPIO_TypeDef, ODR):
      set_odr(value);
      return;
    case offsetof(GPIO_TypeDef, BSRR):
      // Set wins over reset when both bits of a pin are written.
      set_odr((odr_ & ~(value >> 16)) | (value & 0xFFFF));
      return;
    case offsetof(GPIO_TypeDef, BRR):
      set_odr(odr_ & ~(value & 0xFFFF));
      return;
    default:
      cell = value;
  }
}

std::vector<RegisterBits> GpioModel::registers() const {
  return {
      {"CRL", offsetof(GPIO_TypeDef, CRL), ALL_BITS},
      {"CRH", offsetof(GPIO_TypeDef, CRH), ALL_BITS},
      {"ODR", offsetof(GPIO_TypeDef, ODR), 0xFFFF},
      {"BSRR", offsetof(GPIO_TypeDef, BSRR), ALL_BITS},
      {"BRR", offsetof(GPIO_TypeDef, BRR), 0xFFFF},
  };
}

}  // namespace vm
