# The virtual board: firmware, virtual microcontroller, device models, tools
# and tests, all with the address and undefined-behaviour sanitizers. Without
# them (VELMORA_SANITIZE=OFF) the board runs about five times faster, for
# watching a station rather than testing it.
option(VELMORA_SANITIZE "Build the virtual board with the address and undefined-behaviour sanitizers" ON)
if(VELMORA_SANITIZE)
  set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${SANITIZERS} -O1 -g)
  add_link_options(${SANITIZERS})
else()
  add_compile_options(-O2 -g)
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
# The real Modbus RTU slave on the virtual sensor bus.
find_library(VELMORA_LIBMODBUS modbus REQUIRED)

velmora_add_layers(STATIC "${VELMORA_WARNINGS};-fno-exceptions;-fno-rtti" "" ${CMAKE_SOURCE_DIR}/platform/host/include)
# The simulator and the tests have their own main; the firmware's is started by the runner.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/main.cpp PROPERTIES COMPILE_DEFINITIONS "main=firmware_main")

file(GLOB VELMORA_VM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/src/*.cpp)
add_library(velmora_vm STATIC ${VELMORA_VM_SOURCES})
target_include_directories(velmora_vm PUBLIC ${CMAKE_SOURCE_DIR}/platform/host/include ${CMAKE_SOURCE_DIR}/platform/stm32f100/include)
target_compile_options(velmora_vm PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_vm PUBLIC Threads::Threads)

file(GLOB VELMORA_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
list(FILTER VELMORA_SIM_SOURCES EXCLUDE REGEX ".*/main_[a-z]+\\.cpp$")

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
  target_link_libraries(velmora_sim${suffix} PUBLIC velmora_board${suffix} ${VELMORA_LIBMODBUS})
endfunction()

velmora_host_station("")

# The reference station with its digipeater on, for the whole-station
# digipeater tests (velmora-sim-digi).
velmora_add_station_layer(_digi STATIC "${VELMORA_WARNINGS};-fno-exceptions;-fno-rtti"
  ${CMAKE_SOURCE_DIR}/tests/config/digi_station.h)
velmora_host_station(_digi)

# Command-line tools: sim/main_NAME.cpp becomes build/host/velmora-NAME.
file(GLOB VELMORA_TOOL_MAINS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/main_*.cpp)
foreach(tool_main ${VELMORA_TOOL_MAINS})
  get_filename_component(tool ${tool_main} NAME_WE)
  string(REPLACE "main_" "velmora-" tool ${tool})
  add_executable(${tool} ${tool_main})
  target_compile_options(${tool} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${tool} PRIVATE velmora_sim)
endforeach()
add_executable(velmora-sim-digi ${CMAKE_SOURCE_DIR}/sim/main_sim.cpp)
target_compile_options(velmora-sim-digi PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora-sim-digi PRIVATE velmora_sim_digi)

enable_testing()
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

# The target image boots in QEMU into its main loop. The test builds the image
# first, in the one target build directory; a missing image, toolchain or
# emulator fails it.
set(VELMORA_TARGET_DIR ${CMAKE_SOURCE_DIR}/build/target CACHE PATH "Build directory of the target image")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME target.qemu_boot
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/platform/stm32f100/qemu_boot_test.py
          --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${VELMORA_TARGET_DIR})
set_tests_properties(target.qemu_boot PROPERTIES TIMEOUT 300)
