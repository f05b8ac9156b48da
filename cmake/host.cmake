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

# The virtual core (time, exceptions, bus, reset, the board and its runners)
# and one model per peripheral.
set(VELMORA_VM_SOURCES
  time.cpp exceptions.cpp bus.cpp reset.cpp board.cpp memory_map.cpp runner.cpp fault_entry.cpp
  adc.cpp afio.cpp bkp.cpp dac.cpp dbgmcu.cpp dma.cpp exti.cpp gpio.cpp i2c.cpp iwdg.cpp nvic.cpp pwr.cpp
  rcc.cpp scb.cpp systick.cpp timer.cpp usart.cpp)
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
  devices/afsk_gen.cpp devices/anemometer.cpp devices/audio_level.cpp devices/bme280.cpp devices/button.cpp
  devices/davis_console.cpp devices/dht22.cpp devices/ds18b20.cpp devices/host_link.cpp
  devices/host_tty.cpp devices/kiss_host.cpp devices/modbus_slave.cpp devices/radio_tx.cpp
  devices/recorded_audio.cpp devices/rs485_bus.cpp devices/rx_board.cpp devices/sampled_audio.cpp devices/sensor_model.cpp
  devices/station_devices.cpp devices/tx_loopback.cpp devices/weather.cpp
  formats/tnc2.cpp formats/vcd.cpp formats/wav.cpp
  tools/cli.cpp tools/sensor_options.cpp tools/station_io.cpp tools/station_log.cpp tools/wind_options.cpp)
list(TRANSFORM VELMORA_SIM_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/sim/)

# The project's version for --version (tools/velmora.py: git describe, or the
# version in the tree), looked at in every build, the header rewritten only
# when it changes.
set(VELMORA_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/velmora_version.h)
add_custom_target(velmora_version
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/velmora.py version-header ${VELMORA_VERSION_HEADER}
  BYPRODUCTS ${VELMORA_VERSION_HEADER}
  VERBATIM)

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
  target_include_directories(velmora_sim${suffix} PUBLIC ${CMAKE_SOURCE_DIR}/sim PRIVATE ${CMAKE_BINARY_DIR}/generated)
  add_dependencies(velmora_sim${suffix} velmora_version)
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
# chose, for velmora-decode --demod NAME (velmora-decode-NAME) and the
# carrier bench of each (velmora-carrier-NAME).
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
  foreach(tool decode carrier)
    add_executable(velmora-${tool}-${demod} ${CMAKE_SOURCE_DIR}/sim/tools/main_${tool}.cpp)
    target_compile_options(velmora-${tool}-${demod} PRIVATE ${VELMORA_WARNINGS})
    target_link_libraries(velmora-${tool}-${demod} PRIVATE velmora_sim_${demod})
  endforeach()
endforeach()

# Command-line tools: sim/tools/main_NAME.cpp becomes velmora-NAME.
foreach(tool sim decode carrier)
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
set(VELMORA_SOAK_SOURCES main_soak.cpp soak/scenario.cpp soak/world.cpp soak/checks.cpp)
list(TRANSFORM VELMORA_SOAK_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/sim/tools/)
add_executable(velmora-soak ${VELMORA_SOAK_SOURCES})
target_compile_options(velmora-soak PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora-soak PRIVATE velmora_sim_digi)
set_target_properties(velmora-soak PROPERTIES ENABLE_EXPORTS ON)
# What ./tools/build makes for the station owner (tools/compile).
add_custom_target(owner-tools DEPENDS velmora-sim velmora-sim-digi velmora-sim-fx25 velmora-decode velmora-decode-correlator
  velmora-decode-balanced velmora-soak)

# velmora-net runs several stations on one virtual channel, each the program
# of its own build, which velmora-net starts from its own folder:
# velmora-net-station (this build's configuration), velmora-net-station-digi
# (the digipeater build) and velmora-net-station-NAME for each station of the
# example networks, sim/net/stations/NAME.h. The channel, the link between
# them and the ledger of what was heard (sim/net, velmora_net) serve them
# all; the sim library each links brings the pieces of sim/ they use.
set(VELMORA_NET_SOURCES channel.cpp ledger.cpp net_link.cpp topology.cpp)
list(TRANSFORM VELMORA_NET_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/sim/net/)
add_library(velmora_net STATIC ${VELMORA_NET_SOURCES})
target_include_directories(velmora_net PUBLIC ${CMAKE_SOURCE_DIR}/sim
  $<TARGET_PROPERTY:velmora_vm,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:velmora_system,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(velmora_net PRIVATE ${VELMORA_WARNINGS})
set(VELMORA_NET_STATIONS "")
function(velmora_net_station program sim_library)
  add_executable(${program} ${CMAKE_SOURCE_DIR}/sim/tools/main_net_station.cpp)
  target_compile_options(${program} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${program} PRIVATE velmora_net ${sim_library})
  set(VELMORA_NET_STATIONS ${VELMORA_NET_STATIONS} ${program} PARENT_SCOPE)
endfunction()
velmora_net_station(velmora-net-station velmora_sim)
velmora_net_station(velmora-net-station-digi velmora_sim_digi)
foreach(name a b c d e f digi1 digi2)
  velmora_add_station_layer(_net_${name} STATIC "${VELMORA_WARNINGS};-fno-exceptions;-fno-rtti"
    ${CMAKE_SOURCE_DIR}/sim/net/stations/${name}.h)
  velmora_host_station(_net_${name})
  velmora_net_station(velmora-net-station-${name} velmora_sim_net_${name})
endforeach()
add_executable(velmora-net ${CMAKE_SOURCE_DIR}/sim/tools/main_net.cpp)
target_compile_options(velmora-net PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora-net PRIVATE velmora_net velmora_sim)
# Building velmora-net builds every station it can run.
add_dependencies(velmora-net ${VELMORA_NET_STATIONS})
add_dependencies(owner-tools velmora-net)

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
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The test support headers, as the tests have them.
  target_compile_definitions(${program} PRIVATE
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMORA_HOST_BIN_DIR="${CMAKE_BINARY_DIR}")
  target_compile_options(${program} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${program} PRIVATE velmora_sim)
endforeach()
# A test program: the sources with the test main, linked with `libs`, the
# virtual board of one configuration among them. Each test runs in a process
# of its own, so firmware globals start fresh; after each build the program's
# tests are listed into its ctest file, named and labelled by the folder of
# their source (cmake/discover_tests.py), after `prefix` when it is not empty.
# A test that hangs fails in a minute instead of holding up the run; long runs
# get five and start first, so that on few cores the others run beside them.
function(velmora_test_program program libs prefix)
  add_executable(${program} ${ARGN} ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${program} PRIVATE ${VELMORA_WARNINGS})
  target_compile_definitions(${program} PRIVATE
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMORA_HOST_BIN_DIR="${CMAKE_BINARY_DIR}"
    VELMORA_CXX="${CMAKE_CXX_COMPILER}")
  target_link_libraries(${program} PRIVATE ${libs} GTest::gtest)
  set(ctest_file ${CMAKE_BINARY_DIR}/${program}_ctest.cmake)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/discover_tests.py
            --program $<TARGET_FILE:${program}> --tests-dir ${CMAKE_SOURCE_DIR}/tests
            --output ${ctest_file} --working-dir ${CMAKE_BINARY_DIR}
            --timeout 60 --long-timeout 300 --long-cost 1000 "--name-prefix=${prefix}"
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${program}_include.cmake CONTENT
"if(EXISTS \"${ctest_file}\")
  include(\"${ctest_file}\")
else()
  add_test(${program}_NOT_BUILT ${program}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/${program}_include.cmake)
endfunction()

file(GLOB_RECURSE VELMORA_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
velmora_test_program(velmora_tests "velmora_net;velmora_sim" "" ${VELMORA_TEST_SOURCES})
# The digipeater's own tests once more in the digipeater build, whose
# station has SSID 10 and the fill-in path rule (digi_build.src.aprs....).
velmora_test_program(velmora_digi_tests velmora_sim_digi digi_build ${CMAKE_SOURCE_DIR}/tests/src/aprs/digi_test.cpp)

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

# The image boots in QEMU into its main loop. target.image configures and
# builds it first; a missing image, toolchain or emulator fails the checks.
add_test(NAME target.image
  COMMAND sh -c "'${CMAKE_SOURCE_DIR}/tools/configure' target '${VELMORA_TARGET_DIR}' '${VELMORA_STATION_CONFIG}' && cmake --build '${VELMORA_TARGET_DIR}'")
set_tests_properties(target.image PROPERTIES TIMEOUT 300 FIXTURES_SETUP target_image LABELS target)
add_test(NAME target.qemu_boot
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/platform/stm32f100/qemu_boot_test.py
          --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${VELMORA_TARGET_DIR})
set_tests_properties(target.qemu_boot PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED target_image
  LABELS "target;platform;platform/stm32f100")
# The interrupt budget of the image, on its own machine code: fails when a
# handler breaks it, as the memory report does for RAM. Many virtual
# seconds, instruction by instruction: it starts first.
add_test(NAME target.isr_cycles COMMAND ${CMAKE_SOURCE_DIR}/tools/isr-cycles --elf ${VELMORA_TARGET_DIR}/velmora.elf)
set_tests_properties(target.isr_cycles PROPERTIES TIMEOUT 300 COST 2000 FIXTURES_REQUIRED target_image
  LABELS "target;long")

# The owner's tools on the fast board; a virtual hour of the whole station
# under the soak's scenario fails when one of the soak's checks fails.
add_test(NAME sim.build
  COMMAND sh -c "'${CMAKE_SOURCE_DIR}/tools/configure' sim '${VELMORA_SIM_DIR}' '${VELMORA_STATION_CONFIG}' && cmake --build '${VELMORA_SIM_DIR}' --target owner-tools")
set_tests_properties(sim.build PROPERTIES TIMEOUT 600 FIXTURES_SETUP fast_board LABELS soak)
# Every command example of the README, run in a scratch folder with this
# build's image and fast tools (tests/readme_test.py says how an example is
# written).
add_test(NAME readme.examples
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/readme_test.py --source-dir ${CMAKE_SOURCE_DIR}
          --target-dir ${VELMORA_TARGET_DIR} --sim-dir ${VELMORA_SIM_DIR})
set_tests_properties(readme.examples PROPERTIES TIMEOUT 600 COST 1200 FIXTURES_REQUIRED "fast_board;target_image"
  LABELS "readme;long")
add_test(NAME soak.one_hour COMMAND ${CMAKE_SOURCE_DIR}/tools/soak --build ${VELMORA_SIM_DIR} --hours 1)
set_tests_properties(soak.one_hour PROPERTIES TIMEOUT 300 COST 1500 FIXTURES_REQUIRED fast_board
  LABELS "soak;long")
