// The ADC model's count of continuous conversions: each one is counted at
// the very cycle it ends, however long the converter has been running.
#include <gtest/gtest.h>

#include <string>

#include "stm32f100.h"
#include "vm/adc.h"

#include "support/cases.h"

namespace {

using ::PrintTo;

constexpr vm::cycles_t CONVERSION = 28;  // 1.5 + 12.5 clocks of the 12 MHz ADC clock

struct Elapsed {
  const char* name;
  uint64_t conversions;
};

// Starts continuous conversions; returns the cycle of the starting write.
vm::cycles_t start_continuous() {
  vm::power_on();
  SystemInit();  // 24 MHz core, ADC clock divided by 2
  RCC->APB2ENR |= RCC_APB2ENR_ADC1EN;
  ADC1->CR2 = ADC_CR2_ADON;                 // power-up
  ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_CONT;  // continuous, not started yet
  ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_CONT;  // ADON again: starts
  return vm::now() - vm::ACCESS_CYCLES;
}

class AdcContinuous : public ::testing::TestWithParam<Elapsed> {};

TEST_P(AdcContinuous, CountsEachConversionAtTheCycleItEnds) {
  const vm::cycles_t start = start_continuous();
  const vm::AdcModel& adc = vm::adc1();
  ASSERT_TRUE(adc.converting());

  const uint64_t k = GetParam().conversions;
  vm::run_until(start + k * CONVERSION - 1);
  EXPECT_EQ(adc.conversions(), k - 1);
  vm::run_until(start + k * CONVERSION);
  EXPECT_EQ(adc.conversions(), k);
  vm::run_until(start + (k + 1) * CONVERSION - 1);
  EXPECT_EQ(adc.conversions(), k);
}

// From the first conversion to runs of days (about 3e12 conversions a
// day), at counts whose end times lie around powers of two.
INSTANTIATE_TEST_SUITE_P(Counts, AdcContinuous,
                         ::testing::Values(Elapsed{"first", 1}, Elapsed{"second", 2},
                                           Elapsed{"one_sampling_period", 23}, Elapsed{"a_second", 857143},
                                           Elapsed{"near_2_pow_32_cycles", (uint64_t{1} << 32) / CONVERSION + 1},
                                           Elapsed{"an_hour", 3085714286},
                                           Elapsed{"near_2_pow_48_cycles", (uint64_t{1} << 48) / CONVERSION + 1},
                                           Elapsed{"ten_days", 30857142857143}),
                         case_name);

// Read at a steady pace (the sampling interrupt's, one conversion, a
// conversion and a cycle, every cycle), the pace broken now and then by a
// late read: every count is exact.
TEST(AdcContinuousPace, CountsExactlyAtASteadyPaceAndAfterEachBreakInIt) {
  for (const vm::cycles_t pace : {vm::cycles_t{625}, CONVERSION, CONVERSION + 1, vm::cycles_t{1}}) {
    const vm::cycles_t start = start_continuous();
    const vm::AdcModel& adc = vm::adc1();
    vm::cycles_t at = start;
    for (int read = 1; read <= 300; ++read) {
      at += pace + (read % 97 == 0 ? 13 : 0);
      vm::run_until(at);
      ASSERT_EQ(adc.conversions(), (at - start) / CONVERSION) << "pace " << pace << ", read " << read;
    }
  }
}

}  // namespace
