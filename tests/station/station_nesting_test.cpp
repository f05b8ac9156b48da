// Interrupt nesting on the booted station, with the priorities its start-up
// gave: a handler that must pre-empt another runs inside it, one that must not
// waits for its return. Three handlers show when they run: the audio sampling
// interrupt reads the ADC (the audio source is asked for a sample), the tone
// interrupt writes the DAC (its listener hears the code), and the tick raises
// the carrier LED when a blink of it runs out.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/station_startup.h"
#include "LedConfig.h"
#include "board_pins.h"
#include "stm32f100.h"
#include "vm/adc.h"
#include "vm/audio.h"
#include "vm/board.h"
#include "vm/dac.h"
#include "vm/runner.h"

namespace {

enum class Handler { Sampling, Tone, Tick };

struct Case {
  Handler outer;
  Handler inner;
  bool nests;
};

IRQn_Type irq_of(Handler h) {
  switch (h) {
    case Handler::Sampling:
      return TIM7_IRQn;
    case Handler::Tone:
      return TIM4_IRQn;
    case Handler::Tick:
      break;
  }
  return SysTick_IRQn;
}

std::string name_of(Handler h) {
  switch (h) {
    case Handler::Sampling:
      return "Sampling";
    case Handler::Tone:
      return "Tone";
    case Handler::Tick:
      break;
  }
  return "Tick";
}

// Makes `h` run at once: its line is pended, and the tick is given a blink
// that runs out in this very tick.
void provoke(Handler h) {
  if (h == Handler::Tick) {
    led_blinking_led1 = 2 * BLINK_MSEC_PER_SVC_CALL;
  }
  vm::set_pending(irq_of(h));
}

class SilentInput : public vm::AudioSource {
 public:
  explicit SilentInput(void (*on_sample)()) : on_sample_(on_sample) {}
  uint16_t sample_at(vm::cycles_t) override {
    on_sample_();
    return vm::AUDIO_MID_SCALE;
  }

 private:
  void (*on_sample_)();
};

// Where the probe stands: waiting for the outer handler, inside it with the
// inner one pended, or done.
enum class Phase { WaitingForOuter, InnerPended, Done };
Case g_case;
Phase g_phase = Phase::WaitingForOuter;
bool g_nested = false;

void handler_ran(Handler h) {
  if (g_phase == Phase::WaitingForOuter && h == g_case.outer) {
    g_phase = Phase::InnerPended;
    provoke(g_case.inner);
  } else if (g_phase == Phase::InnerPended && h == g_case.inner) {
    g_nested = vm::is_active(irq_of(g_case.outer));
    g_phase = Phase::Done;
  }
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << name_of(c.inner) << (c.nests ? " inside " : " after ") << name_of(c.outer);
}

class StationNesting : public ::testing::TestWithParam<Case> {};

TEST_P(StationNesting, HandlerPreemptsOnlyWhenItMust) {
  g_case = GetParam();
  vm::Station& station = vm::Station::get();
  run_through_startup();

  SilentInput input([] { handler_ran(Handler::Sampling); });
  vm::adc1().connect(ADC_Channel_11, &input);
  const vm::Subscription tone = vm::dac().on_output([](uint16_t, vm::cycles_t) { handler_ran(Handler::Tone); });
  const board_pin_t& led = board_pins[BOARD_LED_UPPER];
  // The sampling interrupt keeps the LED off while no carrier is heard; only
  // the tick's blink raises it.
  const vm::Subscription tick = vm::board().gpio(led.port).on_change([&led](int pin, bool level, vm::cycles_t) {
    if (pin == led.pin && level == (led.active == BOARD_ACTIVE_HIGH)) {
      handler_ran(Handler::Tick);
    }
  });

  provoke(g_case.outer);
  station.run_for(vm::ms(30));
  ASSERT_EQ(g_phase, Phase::Done);
  EXPECT_EQ(g_nested, g_case.nests);
  vm::adc1().connect(ADC_Channel_11, nullptr);
}

// Audio sampling and tone output must not wait for the tick (its keepers run
// far longer than a sample period), and the tone's 9600 Hz must not wait for
// a sampling pass that runs the demodulator.
INSTANTIATE_TEST_SUITE_P(Pairs, StationNesting,
                         ::testing::Values(Case{Handler::Tick, Handler::Sampling, true},
                                           Case{Handler::Sampling, Handler::Tick, false},
                                           Case{Handler::Tick, Handler::Tone, true},
                                           Case{Handler::Tone, Handler::Tick, false},
                                           Case{Handler::Sampling, Handler::Tone, true},
                                           Case{Handler::Tone, Handler::Sampling, false}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return name_of(p.param.inner) + (p.param.nests ? "Preempts" : "WaitsFor") +
                                  name_of(p.param.outer);
                         });

}  // namespace
