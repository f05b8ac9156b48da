// Audio sampling on the virtual board: pins, the ADC start-up, and the
// sampling interrupt's averaging, receive passes and carrier LED.
#include "aprs/audio_io.h"

#include <gtest/gtest.h>

#include "aprs/afsk.h"
#include "aprs/ax25.h"
#include "it_handlers.h"
#include "main.h"
#include "devices/rx_board.h"
#include "devices/station_devices.h"
#include "stm32f100.h"
#include "support/board_pin_probe.h"
#include "vm/adc.h"
#include "vm/board.h"
#include "vm/timer.h"

namespace {

constexpr vm::cycles_t SAMPLING_PERIOD = 625;  // 24 MHz / 38 400 Hz

class ConstantInput : public vm::AudioSource {
 public:
  explicit ConstantInput(uint16_t code) : code_(code) {}
  uint16_t sample_at(vm::cycles_t) override { return code_; }
  uint16_t code_;
};

// A rising ramp: each conversion tells when it sampled.
class Ramp : public vm::AudioSource {
 public:
  uint16_t sample_at(vm::cycles_t at) override { return static_cast<uint16_t>((at / 100) % 4096); }
};

TEST(AudioPins, DaInitReleasesPttAndMakesAudioPinsAnalog) {
  vm::power_on();
  RCC->APB2ENR = RCC_APB2ENR_IOPAEN | RCC_APB2ENR_IOPCEN;
  board_pin_write(board_pin(BOARD_PTT), true);  // as if keyed
  DA_Init();
  EXPECT_EQ(board_pin_mode_field(BOARD_PTT), 0x3u);  // push-pull output, 50 MHz
  EXPECT_FALSE(board_pin_shows_active(BOARD_PTT));
  EXPECT_EQ(board_pin_mode_field(BOARD_AUDIO_IN), 0x0u);  // analog
  EXPECT_EQ(board_pin_mode_field(BOARD_AUDIO_OUT), 0x0u);
}

TEST(AdcStart, CalibratesAndConvertsChannel11Continuously) {
  vm::power_on();
  SystemInit();  // 24 MHz: the ADC runs at 12 MHz
  (void)SysTick_Config(240000);  // something to wait for
  Ramp ramp;
  vm::adc1().connect(ADC_Channel_11, &ramp);
  ADCStartConfig();
  const vm::AdcModel& adc = vm::adc1();
  EXPECT_TRUE(adc.calibrated());
  EXPECT_TRUE(adc.converting());
  EXPECT_EQ(ADC1->SQR3 & ADC_SQR3_SQ1_MASK, 11u);
  EXPECT_EQ((ADC1->SMPR1 >> 3) & 7u, 0u);  // 1.5 cycles
  EXPECT_EQ((ADC1->SQR1 & ADC_SQR1_L_MASK), 0u);

  // 14 ADC clocks at 12 MHz a conversion: the register always holds one
  // taken no more than two conversions ago.
  for (int i = 0; i < 5; ++i) {
    vm::run_for(vm::us(100));
    const vm::cycles_t t = vm::now();
    const uint16_t v = ADC_GetConversionValue(ADC1);
    EXPECT_NEAR(v, (t / 100) % 4096, 1) << i;
  }
  EXPECT_GT(adc.conversions(), 400u);
}

// A converter whose calibration never finishes costs the start-up a bounded
// wait, far below the watchdog period, and does not stop it.
TEST(AdcStart, StuckCalibrationDoesNotHang) {
  vm::power_on();
  (void)SysTick_Config(240000);
  vm::adc1().calibration_stuck = true;
  const vm::cycles_t start = vm::now();
  ADCStartConfig();
  EXPECT_FALSE(vm::adc1().calibrated());
  EXPECT_LT(vm::now() - start, vm::ms(100));
}

struct Level {
  uint16_t reading;
  int16_t sum_halved;
};

class Sampling : public ::testing::TestWithParam<Level> {};

// Four readings summed and halved; the demodulator gets it centred.
TEST_P(Sampling, FourReadingsMakeOneSample) {
  ConstantInput in(GetParam().reading);
  sim::StationDevices devices;
  devices.radio_in(&in);
  sim::rx_board_start();
  vm::run_for(vm::ms(2));
  EXPECT_EQ(AdcValue, GetParam().sum_halved);
}

INSTANTIATE_TEST_SUITE_P(Levels, Sampling,
                         ::testing::Values(Level{2048, 4096}, Level{0, 0}, Level{4095, 8190}, Level{1000, 2000}),
                         [](const auto& param_info) { return "Reading" + std::to_string(param_info.param.reading); });

// The receiver drains the queue every twelfth sampling interrupt.
TEST(SamplingRate, ReceivePassEveryTwelfthInterrupt) {
  ConstantInput silence(vm::AUDIO_MID_SCALE);
  sim::StationDevices devices;
  devices.radio_in(&silence);
  sim::rx_board_start();
  const vm::TimerModel& tim7 = vm::tim7();
  vm::run_for(vm::ms(1));
  const uint64_t updates_before = tim7.updates();
  const vm::cycles_t start = vm::now();
  std::vector<uint64_t> drained_at;
  fifo_putc(0x55, &main_afsk.rx_fifo);
  for (int i = 0; i < 12 * 6; ++i) {
    vm::run_for(SAMPLING_PERIOD);
    if (fifo_isempty(&main_afsk.rx_fifo)) {
      drained_at.push_back(tim7.updates());
      fifo_putc(0x55, &main_afsk.rx_fifo);
    }
  }
  ASSERT_GE(drained_at.size(), 5u);
  for (size_t i = 1; i < drained_at.size(); ++i) {
    EXPECT_EQ(drained_at[i] - drained_at[i - 1], 12u);
  }
  EXPECT_EQ(tim7.updates() - updates_before, (vm::now() - start) / SAMPLING_PERIOD);
}

TEST(SamplingRate, CarrierLedFollowsDcdWithinOneDemodulatorSample) {
  ConstantInput silence(vm::AUDIO_MID_SCALE);
  sim::StationDevices devices;
  devices.radio_in(&silence);
  sim::rx_board_start();
  vm::run_for(vm::ms(1));
  EXPECT_FALSE(board_pin_shows_active(BOARD_LED_UPPER));
  main_ax25.dcd = true;
  vm::run_for(4 * SAMPLING_PERIOD);
  EXPECT_TRUE(board_pin_shows_active(BOARD_LED_UPPER));
  main_ax25.dcd = false;
  vm::run_for(4 * SAMPLING_PERIOD);
  EXPECT_FALSE(board_pin_shows_active(BOARD_LED_UPPER));
}

}  // namespace
