# The virtual board: firmware, virtual microcontroller, device models, tools
# and tests, all with the address and undefined-behaviour sanitizers. Without
# them (VELMORA_SANITIZE=OFF) the board runs about five times faster, for
# watching a station rather than testing it.
option(VELMORA_SANITIZE "Build the virtual board with the address and undefined-behaviour sanitizers" ON)
# The fuzzing build (tools/fuzz, clang's libFuzzer): the firmware with coverage
# instrumentation and the sanitizers, and one fuzz-NAME program per harness.
option(VELMORA_FUZZ "Build the libFuzzer harnesses of tests/fuzz (clang)" OFF)
if(VELMORA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELMORA_FUZZ needs clang's libFuzzer: configure with CC=clang CXX=clang++ (tools/fuzz does)")
endif()
if(VELMORA_SANITIZE)
  set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(VELMORA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  add_compile_options(${SANITIZERS} -O1 -g)
  add_link_options(${SANITIZERS})
else()
  # Whole-program optimisation: the register accesses of the firmware and the
  # models' small accessors are inlined across files.
  add_compile_options(-O3 -g)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
# The real Modbus RTU slave on the virtual sensor bus.
find_library(VELMORA_LIBMODBUS modbus REQUIRED)

velmora_add_layers(STATIC "${VELMORA_WARNINGS};-fno-exceptions;-fno-rtti" "" ${CMAKE_SOURCE_DIR}/platform/host/include)
# The simulator and the tests have their own main; the firmware's is started by the runner.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/main.cpp PROPERTIES COMPILE_DEFINITIONS "main=firmware_main")

set(VELMORA_VM_SOURCES
  adc.cpp afio.cpp bkp.cpp board.cpp dac.cpp dbgmcu.cpp dma.cpp exti.cpp fault_entry.cpp gpio.cpp
  i2c.cpp iwdg.cpp memory_map.cpp nvic.cpp pwr.cpp rcc.cpp runner.cpp scb.cpp systick.cpp timer.cpp
  usart.cpp vm.cpp)
list(TRANSFORM VELMORA_VM_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/platform/host/src/)
add_library(velmora_vm STATIC ${VELMORA_VM_SOURCES})
target_include_directories(velmora_vm PUBLIC ${CMAKE_SOURCE_DIR}/platform/host/include ${CMAKE_SOURCE_DIR}/platform/stm32f100/include)
target_compile_options(velmora_vm PRIVATE ${VELMORA_WARNINGS})
# The fuzzers steer by the firmware's coverage; tracing the branches and
# comparisons of the virtual chip, the device models and the harnesses' own
# checks only slows every execution down.
set(VELMORA_NO_COVERAGE -fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table)
if(VELMORA_FUZZ)
  target_compile_options(velmora_vm PRIVATE ${VELMORA_NO_COVERAGE})
  # The modem's signal processing, the interrupts that drive it and the DAC
  # driver it writes through run for every audio sample and compare only
  # filter values, counters and phases, from which the mutators learn
  # nothing: their branches steer, their comparisons are not traced.
  set_source_files_properties(
    ${CMAKE_SOURCE_DIR}/system/src/aprs/afsk.cpp ${CMAKE_SOURCE_DIR}/system/src/aprs/afsk_balanced.cpp
    ${CMAKE_SOURCE_DIR}/system/src/aprs/afsk_modulator.cpp ${CMAKE_SOURCE_DIR}/src/it_handlers.cpp
    ${CMAKE_SOURCE_DIR}/platform/stm32f100/src/dac.cpp
    PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
endif()
target_link_libraries(velmora_vm PUBLIC Threads::Threads)
# The fuzzers look for the firmware's faults on the firmware's paths: the
# virtual board and the device models run optimised, without coverage
# feedback and without sanitizers, which would otherwise cost most of each
# execution; the firmware and the harnesses keep them all.
if(VELMORA_FUZZ)
  target_compile_options(velmora_vm PRIVATE -fno-sanitize=fuzzer-no-link,address,undefined -O2)
endif()

# Everything outside the chip: the device models wired to its pins
# (sim/devices), the file formats the tools read and write (sim/formats) and
# the tools' command-line code (sim/tools, less each tool's main).
set(VELMORA_SIM_SOURCES
  devices/afsk_gen.cpp devices/anemometer.cpp devices/bme280.cpp devices/button.cpp
  devices/davis_console.cpp devices/dht22.cpp devices/ds18b20.cpp devices/host_link.cpp
  devices/host_tty.cpp devices/kiss_host.cpp devices/modbus_slave.cpp devices/radio_tx.cpp
  devices/rs485_bus.cpp devices/rx_board.cpp devices/sampled_audio.cpp devices/sensor_model.cpp
  devices/station_devices.cpp devices/tx_loopback.cpp devices/weather.cpp
  formats/tnc2.cpp formats/vcd.cpp formats/wav.cpp
  tools/sensor_options.cpp tools/station_io.cpp tools/station_log.cpp tools/wind_options.cpp)
list(TRANSFORM VELMORA_SIM_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/sim/)

# The firmware on the board (velmora_board<suffix>) with the device models
# (velmora_sim<suffix>), which see the same station_config.h. Every board
# object links: chip models join the board by static registration, so
# nothing refers to them by name. Firmware and board depend on each other
# (registers one way, vectors the other), so the layers link as one group.
function(velmora_host_station suffix)
  add_library(velmora_board${suffix} INTERFACE)
  target_link_libraries(velmora_board${suffix} INTERFACE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,velmora_vm>"
    "-Wl,--start-group" velmora_station${suffix} velmora_system velmora_platform "-Wl,--end-group"
    Threads::Threads)

  add_library(velmora_sim${suffix} STATIC ${VELMORA_SIM_SOURCES})
  target_include_directories(velmora_sim${suffix} PUBLIC ${CMAKE_SOURCE_DIR}/sim)
  target_compile_options(velmora_sim${suffix} PRIVATE ${VELMORA_WARNINGS})
  if(VELMORA_FUZZ)
    target_compile_options(velmora_sim${suffix} PRIVATE ${VELMORA_NO_COVERAGE} -fno-sanitize=address,undefined -O2)
  endif()
  target_link_libraries(velmora_sim${suffix} PUBLIC velmora_board${suffix} ${VELMORA_LIBMODBUS})
endfunction()

velmora_host_station("")

# The reference station with its digipeater on, for the whole-station
# digipeater tests (velmora-sim-digi).
velmora_add_station_layer(_digi STATIC "${VELMORA_WARNINGS};-fno-exceptions;-fno-rtti"
  ${CMAKE_SOURCE_DIR}/include/station_config_digi.h)
velmora_host_station(_digi)

# The reference station sending FX.25 with 32 check bytes, for the whole-
# station FX.25 tests (velmora-sim-fx25).
velmora_add_station_layer(_fx25 STATIC "${VELMORA_WARNINGS};-fno-exceptions;-fno-rtti"
  ${CMAKE_SOURCE_DIR}/include/station_config_fx25.h)
velmora_host_station(_fx25)

# The station once per receive demodulator, whatever the configuration
# chose, for velmora-decode --demod NAME (velmora-decode-NAME).
foreach(demod correlator balanced)
  string(TOUPPER ${demod} demod_key)
  set(demod_config ${CMAKE_BINARY_DIR}/station_demod_${demod}.h)
  file(CONFIGURE OUTPUT ${demod_config} CONTENT
"// Generated by CMake: the station configuration with the ${demod} demodulator.
#include \"${VELMORA_STATION_CONFIG}\"
#undef _AFSK_DEMOD
#define _AFSK_DEMOD AFSK_DEMOD_${demod_key}
")
  velmora_add_station_layer(_${demod} STATIC "${VELMORA_WARNINGS};-fno-exceptions;-fno-rtti" ${demod_config})
  velmora_host_station(_${demod})
  add_executable(velmora-decode-${demod} ${CMAKE_SOURCE_DIR}/sim/tools/main_decode.cpp)
  target_compile_options(velmora-decode-${demod} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(velmora-decode-${demod} PRIVATE velmora_sim_${demod})
endforeach()

# Command-line tools: sim/tools/main_NAME.cpp becomes velmora-NAME.
foreach(tool sim decode)
  add_executable(velmora-${tool} ${CMAKE_SOURCE_DIR}/sim/tools/main_${tool}.cpp)
  target_compile_options(velmora-${tool} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(velmora-${tool} PRIVATE velmora_sim)
endforeach()
add_executable(velmora-sim-digi ${CMAKE_SOURCE_DIR}/sim/tools/main_sim.cpp)
target_compile_options(velmora-sim-digi PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora-sim-digi PRIVATE velmora_sim_digi)
add_executable(velmora-sim-fx25 ${CMAKE_SOURCE_DIR}/sim/tools/main_sim.cpp)
target_compile_options(velmora-sim-fx25 PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora-sim-fx25 PRIVATE velmora_sim_fx25)
# The soak runs the station with its digipeater on; its symbols are
# exported so that it can name the loop step a stack is in.
add_executable(velmora-soak ${CMAKE_SOURCE_DIR}/sim/tools/main_soak.cpp)
target_compile_options(velmora-soak PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora-soak PRIVATE velmora_sim_digi)
set_target_properties(velmora-soak PROPERTIES ENABLE_EXPORTS ON)

enable_testing()

# The fuzz harnesses, tests/fuzz/NAME_fuzz.cpp, each an LLVMFuzzerTestOneInput
# over one input of the station. The fuzzing build makes fuzz-NAME for
# libFuzzer; the test build replays the committed corpus
# tests/fuzz/corpus/NAME (seeds and every input that found a fault) as the
# test fuzz.NAME.
file(GLOB VELMORA_FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(harness ${VELMORA_FUZZ_HARNESSES})
  get_filename_component(name ${harness} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  if(VELMORA_FUZZ)
    set(program fuzz-${name})
    add_executable(${program} ${harness})
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
    target_compile_options(${program} PRIVATE ${VELMORA_NO_COVERAGE})
  else()
    set(program fuzz-replay-${name})
    add_executable(${program} ${harness} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME fuzz.${name} COMMAND ${program} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120)
  endif()
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The test support headers, as the tests have them.
  target_compile_definitions(${program} PRIVATE
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMORA_HOST_BIN_DIR="${CMAKE_BINARY_DIR}")
  target_compile_options(${program} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${program} PRIVATE velmora_sim)
endforeach()
file(GLOB_RECURSE VELMORA_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
add_executable(velmora_tests ${VELMORA_TEST_SOURCES})
target_include_directories(velmora_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(velmora_tests PRIVATE ${VELMORA_WARNINGS})
target_compile_definitions(velmora_tests PRIVATE
  VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMORA_HOST_BIN_DIR="${CMAKE_BINARY_DIR}"
  VELMORA_CXX="${CMAKE_CXX_COMPILER}")
target_link_libraries(velmora_tests PRIVATE velmora_sim GTest::gtest GTest::gtest_main)
include(GoogleTest)
# Each test runs in a process of its own: firmware globals start fresh.
# A test that hangs fails in a minute instead of holding up the run; whole-
# station runs through many virtual minutes (suites named ...LongRun) get five
# and start first, so that on few cores the others run beside them.
# Test names are those of the name generators, without the printed parameter
# bytes, so they stay the same from one discovery to the next.
gtest_discover_tests(velmora_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_FILTER "-*LongRun.*"
  PROPERTIES TIMEOUT 60)
gtest_discover_tests(velmora_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_FILTER "*LongRun.*"
  PROPERTIES TIMEOUT 300 COST 1000)

# The other builds this one tests: the image (target) and the fast,
# unsanitised virtual board (sim), both with this build's station
# configuration. They sit beside this build folder: DIR/host has DIR/target
# and DIR/sim, any other folder DIR/NAME has DIR/NAME-target and DIR/NAME-sim.
get_filename_component(velmora_build_parent ${CMAKE_BINARY_DIR} DIRECTORY)
get_filename_component(velmora_build_name ${CMAKE_BINARY_DIR} NAME)
if(velmora_build_name STREQUAL "host")
  set(velmora_sibling_prefix ${velmora_build_parent}/)
else()
  set(velmora_sibling_prefix ${CMAKE_BINARY_DIR}-)
endif()
set(VELMORA_TARGET_DIR ${velmora_sibling_prefix}target CACHE PATH "Build folder of the target image this build tests")
set(VELMORA_SIM_DIR ${velmora_sibling_prefix}sim CACHE PATH "Build folder of the fast virtual board this build tests")
set(velmora_config_arg "-DVELMORA_STATION_CONFIG=${VELMORA_STATION_CONFIG}")

# The image boots in QEMU into its main loop. target.image configures and
# builds it first; a missing image, toolchain or emulator fails the checks.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME target.image
  COMMAND sh -c "cmake -S '${CMAKE_SOURCE_DIR}' -B '${VELMORA_TARGET_DIR}' -G Ninja -DCMAKE_TOOLCHAIN_FILE='${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake' '${velmora_config_arg}' >/dev/null && cmake --build '${VELMORA_TARGET_DIR}'")
set_tests_properties(target.image PROPERTIES TIMEOUT 300 FIXTURES_SETUP target_image)
add_test(NAME target.qemu_boot
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/platform/stm32f100/qemu_boot_test.py
          --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${VELMORA_TARGET_DIR})
set_tests_properties(target.qemu_boot PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED target_image)
# The interrupt budget of the image, on its own machine code: fails when a
# handler breaks it, as the memory report does for RAM. Many virtual
# seconds, instruction by instruction: it starts first.
add_test(NAME target.isr_cycles COMMAND ${CMAKE_SOURCE_DIR}/tools/isr-cycles --elf ${VELMORA_TARGET_DIR}/velmora.elf)
set_tests_properties(target.isr_cycles PROPERTIES TIMEOUT 300 COST 2000 FIXTURES_REQUIRED target_image)

# A virtual hour of the whole station under the soak's scenario, on the fast
# board: it fails when one of the soak's checks fails.
add_test(NAME sim.build
  COMMAND sh -c "cmake -S '${CMAKE_SOURCE_DIR}' -B '${VELMORA_SIM_DIR}' -G Ninja -DVELMORA_SANITIZE=OFF '${velmora_config_arg}' >/dev/null && cmake --build '${VELMORA_SIM_DIR}' --target velmora-soak")
set_tests_properties(sim.build PROPERTIES TIMEOUT 600 FIXTURES_SETUP fast_board)
add_test(NAME soak.one_hour COMMAND ${CMAKE_SOURCE_DIR}/tools/soak --build ${VELMORA_SIM_DIR} --hours 1)
set_tests_properties(soak.one_hour PROPERTIES TIMEOUT 300 COST 1500 FIXTURES_REQUIRED fast_board)
