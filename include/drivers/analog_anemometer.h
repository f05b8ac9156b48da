// Pulse anemometer and frequency-output vane: TIM17 captures the time of
// each speed pulse (1 ms steps) and DMA1 channel 7 stores ten of them; the
// tenth ends a batch whose nine intervals are filtered into one
// representative interval. TIM3 counts the vane's edges, read once a second.
#pragma once

#include <cstdint>

// Full quality is 0 in this family.
enum analog_wind_qf_t : uint8_t {
  AN_WIND_QF_FULL = 0,
  AN_WIND_QF_DEGRADED_DEBOUNCE = 1,
  AN_WIND_QF_DEGRADED_SLEW = 2,
  AN_WIND_QF_DEGRADED = 3,
  AN_WIND_QF_NOT_AVALIABLE = 4,
  AN_WIND_QF_UNKNOWN = 5,
};

constexpr uint8_t ANALOG_ANEMOMETER_SPEED_PULSES_N = 10;  // captures per batch
constexpr uint16_t MINUM_PULSE_LN = 15;                   // ms, shorter intervals are contact bounce
constexpr uint16_t UF_MAXIMUM_FREQUENCY = 8280;           // Hz, vane at full scale
constexpr int32_t UPSCALED_MAX_ANGLE = 360 * 100;

extern uint16_t analog_anemometer_windspeed_pulses_time[ANALOG_ANEMOMETER_SPEED_PULSES_N];
extern uint16_t analog_anemometer_time_between_pulses[ANALOG_ANEMOMETER_SPEED_PULSES_N];
extern uint16_t analog_anemometer_pulses_per_m_s_constant;
extern volatile uint8_t analog_anemometer_timer_has_been_fired;
extern volatile uint8_t analog_anemometer_slew_limit_fired;
extern volatile uint8_t analog_anemometer_deboucing_fired;
extern uint8_t analog_anemometer_direction_doesnt_work;
extern int16_t analog_anemometer_a_coeff;
extern int16_t analog_anemometer_b_coeff;
extern int8_t analog_anemometer_direction_pol;
extern uint32_t analog_anemometer_direction_count_start;  // master_time the vane count started

// Vane boundaries in percent of UF_MAXIMUM_FREQUENCY at 0 and 360 degrees.
void analog_anemometer_init(uint16_t pulses_per_meter_second, uint8_t anemometer_lower_boundary,
                            uint8_t anemometer_upper_boundary, uint8_t direction_polarity);
// TIM17 overflowed: the batch in progress spans more than 60 s.
void analog_anemometer_timer_irq();
// The tenth capture has been stored.
void analog_anemometer_dma_irq();
// The nine intervals of `times` filtered into one representative interval
// (ms); sets the slew and debounce flags. The batch routine's arithmetic.
[[nodiscard]] uint16_t analog_anemometer_filter_batch(const uint16_t (&times)[ANALOG_ANEMOMETER_SPEED_PULSES_N],
                                        uint16_t (&intervals)[ANALOG_ANEMOMETER_SPEED_PULSES_N]);
// Wind speed in 0.1 m/s from the time between pulses.
[[nodiscard]] uint32_t analog_anemometer_get_ms_from_pulse(uint16_t inter_pulse_time);
// Direction in degrees from the vane's edges per second, counted since the
// last call (normally one second before); once a second from the loop.
[[nodiscard]] int16_t analog_anemometer_direction_handler();
// Degrees of a one-second vane count in 0..8280 (the handler's mapping).
[[nodiscard]] uint16_t analog_anemometer_direction_from_count(uint16_t count);
void analog_anemometer_direction_reset();
// Quality of the latest batch and of the vane since the last call; clears
// the three event flags.
[[nodiscard]] analog_wind_qf_t analog_anemometer_get_qf();
