// Pulse anemometer and frequency-output vane.
#include "drivers/analog_anemometer.h"

#include <cstring>

#include "LedConfig.h"
#include "board_pins.h"
#include "drivers/dma_helper_functions.h"
#include "rte_wx.h"
#include "station_interface.h"
#include "stm32f100.h"
#include "wx_handler.h"

// Measures wind speed from the time between anemometer pulses and wind direction from the
// frequency of a vane. TIM17 counts milliseconds and DMA stores its capture at each pulse; when
// the buffer is full, the DMA interrupt reduces the batch to one representative interval in
// rte_wx_windspeed_pulses, the form analog_anemometer_get_ms_from_pulse converts. TIM3 counts vane
// edges, which the direction handler reads as a rate, turns into a bearing and starts counting
// again. Flags raised on the way are gathered and cleared by analog_anemometer_get_qf.
// Initialisation must come first, as it sets the scaling and the DMA setup reused for each batch.
uint16_t analog_anemometer_windspeed_pulses_time[ANALOG_ANEMOMETER_SPEED_PULSES_N];
uint16_t analog_anemometer_time_between_pulses[ANALOG_ANEMOMETER_SPEED_PULSES_N];
uint16_t analog_anemometer_pulses_per_m_s_constant = 0;
// Set by the TIM17 overflow interrupt and consumed by the DMA interrupt, which then discards the
// batch.
volatile uint8_t analog_anemometer_timer_has_been_fired = 0;
// This flag and the next are raised by the batch filter. They are cleared at the start of each DMA
// interrupt and when the quality is read.
volatile uint8_t analog_anemometer_slew_limit_fired = 0;
volatile uint8_t analog_anemometer_deboucing_fired = 0;
uint8_t analog_anemometer_direction_doesnt_work = 0;
int16_t analog_anemometer_a_coeff = 0;
int16_t analog_anemometer_b_coeff = 0;
int8_t analog_anemometer_direction_pol = 0;
// Kept after initialisation because the DMA interrupt restarts the channel from it.
DMA_InitTypeDef DMA_InitStruct;
uint32_t analog_anemometer_direction_count_start = 0;

namespace {

constexpr uint16_t TIM17_PRESCALER_1KHZ = 23999;  // 24 MHz / 24000: one count a millisecond
constexpr uint16_t TIM17_RELOAD = 60000;          // overflows 60.001 s after a restart
constexpr uint16_t SLEW_FULL_STEP_FROM_MS = 1000;
constexpr uint16_t SLEW_HALF_STEP_FROM_MS = 200;
constexpr uint16_t REPRESENTATIVE_MIN_START = 60000;
constexpr uint16_t DISCARDED_BATCH = 1;  // converts to 0 m/s
constexpr uint16_t NO_SPEED_BELOW_MS = 5;

constexpr const board_pin_t& ANEMOMETER = board_pin(BOARD_ANEMOMETER);
constexpr const board_pin_t& VANE = board_pin(BOARD_VANE);

// The step a pair of neighbouring intervals may differ by.
int32_t slew_step(int32_t shorter) {
  if (shorter >= SLEW_FULL_STEP_FROM_MS) {
    return shorter;
  }
  return shorter >= SLEW_HALF_STEP_FROM_MS ? shorter / 2 : shorter / 4;
}

void timestamps_clear() { std::memset(analog_anemometer_windspeed_pulses_time, 0, sizeof analog_anemometer_windspeed_pulses_time); }

}  // namespace

void analog_anemometer_init(uint16_t pulses_per_meter_second, uint8_t anemometer_lower_boundary,
                            uint8_t anemometer_upper_boundary, uint8_t direction_polarity) {
  analog_anemometer_pulses_per_m_s_constant = pulses_per_meter_second;
  const int32_t lower = anemometer_lower_boundary;
  const int32_t span = lower - anemometer_upper_boundary;
  // The line through the two boundaries, in percent of the maximum frequency. For 10 and 90 the
  // span is -80, a is 125 and b is -450. Equal boundaries would divide by zero, so both
  // coefficients become 0 and the bearing stays 0. The product for b fits 32 bits up to a lower
  // boundary of 165.
  analog_anemometer_a_coeff = span == 0 ? 0 : static_cast<int16_t>(-360000000 / (span * 36000));
  analog_anemometer_b_coeff = span == 0 ? 0 : static_cast<int16_t>((lower * 12960000) / (span * 3600));
  analog_anemometer_direction_pol = static_cast<int8_t>(direction_polarity);
  timestamps_clear();
  std::memset(analog_anemometer_time_between_pulses, 0, sizeof analog_anemometer_time_between_pulses);

  // The clocks come first: registers of an unclocked peripheral do not take writes.
  RCC->APB2ENR |= RCC_APB2ENR_TIM17EN;
  RCC->AHBENR |= RCC_AHBENR_DMA1EN;
  board_pin_configure(ANEMOMETER);

  TIM_DeInit(TIM17);
  TIM_TimeBaseInitTypeDef base;
  TIM_TimeBaseStructInit(&base);
  base.TIM_Prescaler = TIM17_PRESCALER_1KHZ;
  base.TIM_Period = TIM17_RELOAD;
  TIM_TimeBaseInit(TIM17, &base);
  // TIM17 has no slave controller: this only sets up the capture channel, and
  // the counter keeps counting milliseconds.
  TIM_TIxExternalClockConfig(TIM17, TIM_TIxExternalCLK1Source_TI1, TIM_ICPolarity_Rising, 0);
  TIM_Cmd(TIM17, ENABLE);
  TIM_DMACmd(TIM17, TIM_DMA_CC1, ENABLE);
  TIM_ITConfig(TIM17, TIM_IT_Update, ENABLE);
  NVIC_EnableIRQ(TIM1_TRG_COM_TIM17_IRQn);

  DMA_StructInit(&DMA_InitStruct);
  DMA_DeInit(DMA1_Channel7);
  DMA_InitStruct.DMA_PeripheralBaseAddr = cpu_bus_address(&TIM17->CCR1);
  DMA_InitStruct.DMA_MemoryBaseAddr = cpu_bus_address(analog_anemometer_windspeed_pulses_time);
  DMA_InitStruct.DMA_DIR = DMA_DIR_PeripheralSRC;
  DMA_InitStruct.DMA_BufferSize = ANALOG_ANEMOMETER_SPEED_PULSES_N;
  DMA_InitStruct.DMA_PeripheralInc = DMA_PeripheralInc_Disable;
  DMA_InitStruct.DMA_MemoryInc = DMA_MemoryInc_Enable;
  DMA_InitStruct.DMA_PeripheralDataSize = DMA_PeripheralDataSize_HalfWord;
  DMA_InitStruct.DMA_MemoryDataSize = DMA_MemoryDataSize_HalfWord;
  // Normal mode stops the channel after a full batch, so the interrupt can read and clear the
  // buffer without new captures landing in it until it restarts the channel.
  DMA_InitStruct.DMA_Mode = DMA_Mode_Normal;
  DMA_InitStruct.DMA_Priority = DMA_Priority_Low;
  DMA_InitStruct.DMA_M2M = DMA_M2M_Disable;
  dma_helper_start_ch7(&DMA_InitStruct);
  NVIC_EnableIRQ(DMA1_Channel7_IRQn);

  board_pin_configure(VANE);
  TIM_DeInit(TIM3);
  // The library defaults, no prescaling and a 16-bit full period, let TIM3 count each edge up to
  // 65535.
  TIM_TimeBaseStructInit(&base);
  TIM_TimeBaseInit(TIM3, &base);
  TIM_ETRClockMode2Config(TIM3, TIM_ExtTRGPSC_OFF, TIM_ExtTRGPolarity_Inverted, 0);
  TIM_Cmd(TIM3, ENABLE);
  analog_anemometer_direction_count_start = master_time;
  // The vane count is polled by the direction handler, so no interrupt is wanted.
  NVIC_DisableIRQ(TIM3_IRQn);

  // TIM_TimeBaseInit forces an update event, which can raise the overflow interrupt as soon as it
  // is enabled. Clearing the flag last keeps that from costing the first batch.
  analog_anemometer_timer_has_been_fired = 0;
}

void analog_anemometer_timer_irq() { analog_anemometer_timer_has_been_fired = 1; }

uint16_t analog_anemometer_filter_batch(const uint16_t (&times)[ANALOG_ANEMOMETER_SPEED_PULSES_N],
                                        uint16_t (&intervals)[ANALOG_ANEMOMETER_SPEED_PULSES_N]) {
  constexpr int N = ANALOG_ANEMOMETER_SPEED_PULSES_N;
  for (int i = 0; i < N - 1; ++i) {
    // Needs captures without an overflow between them: the counter wraps after 60000, not 65535,
    // so the 16-bit subtraction would come out 5535 too large.
    intervals[i] = static_cast<uint16_t>(times[i + 1] - times[i]);
    // Too short for a real pulse, so taken as contact bounce. Zero marks the interval as unusable
    // for the steps below.
    if (intervals[i] < MINUM_PULSE_LN) {
      intervals[i] = 0;
      analog_anemometer_deboucing_fired = 1;
    }
  }
  // N captures give only N - 1 intervals, and the spare last entry is skipped as a zero.
  intervals[N - 1] = 0;

  // In place: a corrected interval is the earlier one of the next pair.
  for (int i = 1; i < N; ++i) {
    const int32_t prev = intervals[i - 1];
    const int32_t cur = intervals[i];
    if (prev == 0 || cur == 0) {
      continue;
    }
    // In either direction the longer interval is the one cut back. With 100 then 200 the step is
    // 25 and the later becomes 125; with 200 then 100 the earlier becomes 125.
    const int32_t step = slew_step(prev < cur ? prev : cur);
    if (cur - prev > step) {
      intervals[i] = static_cast<uint16_t>(prev + step);
      analog_anemometer_slew_limit_fired = 1;
    } else if (cur - prev < -step) {
      intervals[i - 1] = static_cast<uint16_t>(cur + step);
      analog_anemometer_slew_limit_fired = 1;
    }
  }

  // The minimum before its last decrease and the maximum before its last
  // increase: order-dependent, not always the second smallest and largest.
  uint16_t min = REPRESENTATIVE_MIN_START, previous_min = REPRESENTATIVE_MIN_START;
  uint16_t max = 0, previous_max = 0;
  for (const uint16_t v : intervals) {
    if (v == 0) {
      continue;
    }
    if (v < min) {
      previous_min = previous_min == REPRESENTATIVE_MIN_START ? v : min;
      min = v;
    }
    if (v > max) {
      previous_max = previous_max == 0 ? v : max;
      max = v;
    }
  }
  // Added in 32 bits, as the sum can exceed 16. With no usable interval left this is (60000 + 0) /
  // 2 = 30000, which reads as a very slow pulse rate.
  return static_cast<uint16_t>((uint32_t{previous_min} + previous_max) / 2);
}

void analog_anemometer_dma_irq() {
  analog_anemometer_slew_limit_fired = 0;
  analog_anemometer_deboucing_fired = 0;

  // A wind too weak to fill a batch before the counter overflows also ends here and reads as no
  // speed.
  if (analog_anemometer_timer_has_been_fired == 1) {
    // The ten captures straddle an overflow and cannot be compared.
    rte_wx_windspeed_pulses = DISCARDED_BATCH;
    analog_anemometer_timer_has_been_fired = 0;
    timestamps_clear();
    dma_helper_start_ch7(&DMA_InitStruct);
    return;
  }
  led_blink_led2_botoom();

  rte_wx_windspeed_pulses =
      analog_anemometer_filter_batch(analog_anemometer_windspeed_pulses_time, analog_anemometer_time_between_pulses);

  // Cleared once the batch has been used, so that an overflow during the filtering is not charged
  // to the next one.
  analog_anemometer_timer_has_been_fired = 0;
  timestamps_clear();
  std::memset(analog_anemometer_time_between_pulses, 0, sizeof analog_anemometer_time_between_pulses);
  dma_helper_start_ch7(&DMA_InitStruct);
  // The next batch starts with fresh times.
  TIM_Cmd(TIM17, DISABLE);
  TIM_SetCounter(TIM17, 0);
  TIM_Cmd(TIM17, ENABLE);
}

uint32_t analog_anemometer_get_ms_from_pulse(uint16_t inter_pulse_time) {
  // Rejects the discarded-batch value and implausibly short intervals, and guards both divisions
  // against zero.
  if (inter_pulse_time <= NO_SPEED_BELOW_MS || analog_anemometer_pulses_per_m_s_constant == 0) {
    return 0;
  }
  // An interval of 100 ms is 10 Hz, so 1000 here; a constant of 10 then gives 100.
  const uint32_t hundredths_hz = 1000000u / (uint32_t{inter_pulse_time} * 10u);
  return hundredths_hz / analog_anemometer_pulses_per_m_s_constant;
}

uint16_t analog_anemometer_direction_from_count(uint16_t count) {
  // Whole percent of the maximum frequency, so the bearing moves in steps. With boundaries 10 and
  // 90, 50 percent gives 18000 * 125 - 450000 = 1800000, and so 180 degrees. The count must not
  // exceed the maximum, which the handler checks.
  const int32_t ratio = (int32_t{count} * 100) / UF_MAXIMUM_FREQUENCY;
  const int32_t upscaled = ratio * 360;
  int32_t adjusted = upscaled * analog_anemometer_a_coeff + analog_anemometer_b_coeff * 1000;
  // Below the lower boundary the line goes negative, and the bearing is held at 0.
  if (adjusted < 0) {
    adjusted = 0;
  }
  const auto angle = static_cast<uint16_t>(adjusted / 10000);
  return static_cast<uint16_t>(analog_anemometer_direction_pol * angle);
}

namespace {
void direction_count_restart() {
  TIM_SetCounter(TIM3, 0);
  TIM_Cmd(TIM3, ENABLE);
  // Taken together with the zeroed counter, because the handler divides the edges by the time
  // since this moment.
  analog_anemometer_direction_count_start = master_time;
}
}  // namespace

int16_t analog_anemometer_direction_handler() {
  // Stopped before the read so that the count stands still; each way out of the handler starts it
  // again.
  TIM_Cmd(TIM3, DISABLE);
  const uint16_t edges = TIM_GetCounter(TIM3);
  // No edge at all means no signal from the vane: the last bearing is returned, the failure is
  // flagged for the quality and the last good time stays as it was.
  if (edges == 0) {
    direction_count_restart();
    analog_anemometer_direction_doesnt_work = 1;
    return static_cast<int16_t>(rte_wx_winddirection_last);
  }
  wx_last_good_wind_time = master_time;
  // The edges per second: the loop can be held up for seconds (a run of
  // transmissions), and a longer count read as one second is another bearing.
  const uint32_t elapsed = master_time - analog_anemometer_direction_count_start;
  // 3000 edges in 1500 ms give 2000 a second. Within the same millisecond the raw count is used,
  // to avoid dividing by zero.
  const uint32_t per_second = elapsed == 0 ? edges : uint32_t{edges} * 1000u / elapsed;
  const uint16_t count = per_second > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(per_second);
  // A rate above the vane's range is thrown away: the stored bearing is returned unchanged and no
  // failure is flagged.
  if (count > UF_MAXIMUM_FREQUENCY) {
    analog_anemometer_direction_reset();
    return static_cast<int16_t>(rte_wx_winddirection_last);
  }
  const uint16_t result = analog_anemometer_direction_from_count(count);
  rte_wx_winddirection_last = result;
  led_control_led2_bottom(result >= 1 && result <= 179);
  direction_count_restart();
  return static_cast<int16_t>(result);
}

void analog_anemometer_direction_reset() {
  TIM_Cmd(TIM3, DISABLE);
  direction_count_restart();
}

// Reading clears the flags, so a second call straight after the first reports full quality unless
// a new batch or vane reading has raised one.
analog_wind_qf_t analog_anemometer_get_qf() {
  const bool s = analog_anemometer_slew_limit_fired != 0;
  const bool d = analog_anemometer_deboucing_fired != 0;
  const bool w = analog_anemometer_direction_doesnt_work != 0;
  analog_wind_qf_t qf = AN_WIND_QF_UNKNOWN;
  if (!w) {
    qf = s ? (d ? AN_WIND_QF_DEGRADED : AN_WIND_QF_DEGRADED_SLEW) : (d ? AN_WIND_QF_DEGRADED_DEBOUNCE : AN_WIND_QF_FULL);
  } else if (!s && !d) {
    qf = AN_WIND_QF_NOT_AVALIABLE;
  }
  analog_anemometer_slew_limit_fired = 0;
  analog_anemometer_deboucing_fired = 0;
  analog_anemometer_direction_doesnt_work = 0;
  return qf;
}
