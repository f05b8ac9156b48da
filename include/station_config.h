// Station configuration: every setting of the station, fixed at build time.
// Edit the values below and rebuild; the build stops with a message naming
// the key when a value is out of range or a key is missing.
#pragma once

// ----------------------------------------------------------------------------
// Identity and position (every frame the station originates)
// ----------------------------------------------------------------------------
#define _CALL "QX4STN"          // callsign, at most six characters
#define _SSID 0                 // 0..15
#define _LAT 4916.72            // latitude ddmm.mm
#define _LATNS 'N'              // 'N' or 'S'
#define _LON 01925.38           // longitude dddmm.mm (leading zeros allowed)
#define _LONWE 'E'              // 'E' or 'W'
#define _SYMBOL_WIDE1_DIGI      // symbol: digipeater with overlay 1
#define _SYMBOL_F '1'           // symbol table identifier or overlay
#define _SYMBOL_S '#'           // symbol code
#define _COMMENT "Velmora WX digi, 1200 Bd AFSK"  // at most 138 characters
#define _WIDE1_PATH             // own path ends with WIDE1-1

// ----------------------------------------------------------------------------
// Schedule and timing
// ----------------------------------------------------------------------------
#define _BCN_INTERVAL 45        // position beacon every N scheduler runs (minutes), 1..255
#define _WX_INTERVAL 7          // weather report every N scheduler runs, 1..255
// The digipeater's wait after a frame it repeats, in 50 ms units (20 = 1 s);
// the repeat then goes as soon as the channel is clear. 0 sends it the moment
// the channel clears, ahead of the stations that wait for their persistence
// draw (one slot later at the soonest), as fill-in digipeaters do.
#define _DELAY_BASE 20          // 0..1310
#define SYSTICK_TICKS_PER_SECONDS 100
#define SYSTICK_TICKS_PERIOD 10 // ms per tick

// ----------------------------------------------------------------------------
// Digipeater (WIDE1-1 fill-in)
// ----------------------------------------------------------------------------
// DIGI_OFF, DIGI_ON_ALL_WIDE1 (repeat after _DELAY_BASE), DIGI_ON_SSID_WIDE1
// (the same, source SSID 7, 8 or 9 only), DIGI_VISCOUS_ALL_WIDE1 (hold
// _DIGI_VISCOUS_DELAY seconds, drop if another station repeats it first),
// DIGI_VISCOUS_SSID_WIDE1 (the same, source SSID 7, 8 or 9 only)
#define _DIGI_MODE DIGI_OFF
#define _DIGI_VISCOUS_DELAY 0   // seconds, 0..255
// A frame repeated, or heard repeated by another station, is not repeated
// again for this many seconds (source, destination and information
// compared); 0..120, 0 turns the memory off and the first frame heard within
// 3 s after an own transmission is then not repeated instead.
#define _DIGI_DUPE_SECONDS 30
// The path after WIDE1-1: DIGI_PATH_SHORTENED (WIDE2-1 or WIDE2-2 next goes
// out as WIDE2-1, entries after it are dropped, other paths are not
// repeated) or DIGI_PATH_FILL_IN (kept as heard; a path that asks for more
// than _DIGI_MAX_HOPS hops in all, WIDEn-N counting N, is not repeated)
#define _DIGI_PATH_RULE DIGI_PATH_SHORTENED
#define _DIGI_MAX_HOPS 3        // 1..7, for DIGI_PATH_FILL_IN

// ----------------------------------------------------------------------------
// Host link and sensor bus
// ----------------------------------------------------------------------------
#define _SERIAL_BAUDRATE 9600   // host (KISS) port
#define _RTU_SLAVE_SPEED 9600   // RS-485 sensor bus
#define _RTU_SLAVE_STOP_BITS 2  // 1: 1, 2: 2, 3: 0.5, 4: 1.5 stop bits
#define _RTU_SLAVE_PARITY 0     // not used: both ports run without parity
// Davis console link: DAVIS_PORT_NONE (off), DAVIS_PORT_HOST (the console on
// the host port, which then carries no KISS) or DAVIS_PORT_SENSOR_BUS (the
// console on the sensor-bus port, without _MODBUS_RTU); the port's speed key
// sets the line speed (a console talks 19200 bit/s).
#define _DAVIS_PORT DAVIS_PORT_NONE

// ----------------------------------------------------------------------------
// Features and board
// ----------------------------------------------------------------------------
#define _METEO                  // weather station
#define _SENSOR_BME280          // pressure, humidity, temperature on I2C
#define _DALLAS_SPLIT_PIN       // one-wire bus on two pins (output, next pin input)
#define _ANEMOMETER_ANALOGUE    // pulse anemometer with frequency vane
#define _MODBUS_RTU             // Modbus RTU master on the sensor bus
// Receive demodulator: AFSK_DEMOD_CORRELATOR (eight-sample correlator) or
// AFSK_DEMOD_BALANCED (a gain per tone, follows emphasised audio and bit
// rates a few per cent off)
#define _AFSK_DEMOD AFSK_DEMOD_BALANCED
// FX.25 forward error correction of the station's own reports and of the
// host's frames on air: 0 (off: plain AX.25), or 16, 32 or 64 check bytes,
// which let a receiver that knows FX.25 correct 8, 16 or 32 damaged bytes
// (plain AX.25 receivers still decode the frame when it arrives clean).
// FX.25 is always received; repeated frames go out as they were heard.
#define _FX25_TX 0
#define _PTT_PUSHPULL           // PTT output driven push-pull
#define INTERNAL_WATCHDOG       // arm the independent watchdog
#define EXTERNAL_WATCHDOG       // toggle PA12 for an external watchdog
#define VELMORA_HWREV_C         // board revision C pin assignment
#define _INTERNAL_AS_BACKUP     // no effect in this firmware

// ----------------------------------------------------------------------------
// Anemometer
// ----------------------------------------------------------------------------
#define _ANEMOMETER_PULSES_IN_10SEC_PER_ONE_MS_OF_WINDSPEED 10

// ----------------------------------------------------------------------------
// Modbus RTU register blocks 1..4
// ----------------------------------------------------------------------------
#define _RTU_SLAVE_ID_1 0x01
#define _RTU_SLAVE_FUNC_1 0x03
#define _RTU_SLAVE_ADDR_1 0x00
#define _RTU_SLAVE_LENGHT_1 0x05
#define _RTU_SLAVE_SCALING_A_1 0
#define _RTU_SLAVE_SCALING_B_1 1
#define _RTU_SLAVE_SCALING_C_1 0
#define _RTU_SLAVE_SCALING_D_1 1

#define _RTU_SLAVE_ID_2 0x01
#define _RTU_SLAVE_FUNC_2 0x03
#define _RTU_SLAVE_ADDR_2 0x01
#define _RTU_SLAVE_LENGHT_2 0x1
#define _RTU_SLAVE_SCALING_A_2 0
#define _RTU_SLAVE_SCALING_B_2 1
#define _RTU_SLAVE_SCALING_C_2 0
#define _RTU_SLAVE_SCALING_D_2 1

#define _RTU_SLAVE_ID_3 0x01
#define _RTU_SLAVE_FUNC_3 0x03
#define _RTU_SLAVE_ADDR_3 0x02
#define _RTU_SLAVE_LENGHT_3 0x1
#define _RTU_SLAVE_SCALING_A_3 0
#define _RTU_SLAVE_SCALING_B_3 1
#define _RTU_SLAVE_SCALING_C_3 0
#define _RTU_SLAVE_SCALING_D_3 1

#define _RTU_SLAVE_ID_4 0x01
#define _RTU_SLAVE_FUNC_4 0x03
#define _RTU_SLAVE_ADDR_4 0x03
#define _RTU_SLAVE_LENGHT_4 0x1
#define _RTU_SLAVE_SCALING_A_4 0
#define _RTU_SLAVE_SCALING_B_4 1
#define _RTU_SLAVE_SCALING_C_4 0
#define _RTU_SLAVE_SCALING_D_4 1

#define _RTU_SLAVE_WIND_SPEED_SOURCE 4
#define _RTU_SLAVE_WIND_DIRECTION_SORUCE 4
#define _RTU_SLAVE_TEMPERATURE_SOURCE 1   // not used
#define _RTU_SLAVE_HUMIDITY_SOURCE 2      // not used
#define _RTU_SLAVE_PRESSURE_SOURCE 3      // not used

// Keys of a weather protocol this firmware does not speak; no effect.
#define _UMB_SLAVE_ID 1
#define _UMB_SLAVE_CLASS 8
#define _UMB_CHANNEL_TEMPERATURE 100
#define _UMB_CHANNEL_QFE 300
#define _UMB_CHANNEL_WINDGUSTS 440
#define _UMB_CHANNEL_WINDSPEED 460
#define _UMB_CHANNEL_WINDDIRECTION 580

// ----------------------------------------------------------------------------
// Firmware identity (status text)
// ----------------------------------------------------------------------------
#define SW_VER "DF08"
#define SW_DATE "30092020"      // ddmmyyyy

#include "station_config_check.h"
