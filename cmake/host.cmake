# The virtual board: firmware, virtual microcontroller, device models, tools
# and tests, all with the address and undefined-behaviour sanitizers.
set(SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(${SANITIZERS} -O1 -g)
add_link_options(${SANITIZERS})

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

add_library(velmora_firmware STATIC ${VELMORA_FIRMWARE_SOURCES})
target_include_directories(velmora_firmware PUBLIC ${CMAKE_SOURCE_DIR}/platform/host/include ${VELMORA_FIRMWARE_INCLUDES})
target_compile_options(velmora_firmware PRIVATE ${VELMORA_WARNINGS} -fno-exceptions -fno-rtti)
# The simulator and the tests have their own main; the firmware's is started by the runner.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/main.cpp PROPERTIES COMPILE_DEFINITIONS "main=firmware_main")

file(GLOB VELMORA_VM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/src/*.cpp)
add_library(velmora_vm STATIC ${VELMORA_VM_SOURCES})
target_include_directories(velmora_vm PUBLIC ${CMAKE_SOURCE_DIR}/platform/host/include ${VELMORA_FIRMWARE_INCLUDES})
target_compile_options(velmora_vm PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_vm PUBLIC Threads::Threads)

# Firmware and board depend on each other (registers one way, vectors the
# other), so they link as one group.
add_library(velmora_board INTERFACE)
target_link_libraries(velmora_board INTERFACE
  "-Wl,--start-group" velmora_firmware velmora_vm "-Wl,--end-group" Threads::Threads)

file(GLOB VELMORA_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
list(FILTER VELMORA_SIM_SOURCES EXCLUDE REGEX ".*/main_[a-z]+\\.cpp$")
add_library(velmora_sim STATIC ${VELMORA_SIM_SOURCES})
target_include_directories(velmora_sim PUBLIC ${CMAKE_SOURCE_DIR}/sim)
target_compile_options(velmora_sim PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_sim PUBLIC velmora_board)

# Command-line tools: sim/main_NAME.cpp becomes build/host/velmora-NAME.
file(GLOB VELMORA_TOOL_MAINS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/main_*.cpp)
foreach(tool_main ${VELMORA_TOOL_MAINS})
  get_filename_component(tool ${tool_main} NAME_WE)
  string(REPLACE "main_" "velmora-" tool ${tool})
  add_executable(${tool} ${tool_main})
  target_compile_options(${tool} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${tool} PRIVATE velmora_sim)
endforeach()

enable_testing()
file(GLOB_RECURSE VELMORA_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
add_executable(velmora_tests ${VELMORA_TEST_SOURCES})
target_include_directories(velmora_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(velmora_tests PRIVATE ${VELMORA_WARNINGS})
target_compile_definitions(velmora_tests PRIVATE
  VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMORA_HOST_BIN_DIR="${CMAKE_BINARY_DIR}"
  VELMORA_TARGET_BIN_DIR="${CMAKE_SOURCE_DIR}/build/target" VELMORA_CXX="${CMAKE_CXX_COMPILER}")
target_link_libraries(velmora_tests PRIVATE velmora_sim GTest::gtest GTest::gtest_main)
include(GoogleTest)
# Each test runs in a process of its own: firmware globals start fresh.
# A test that hangs fails in a minute instead of holding up the run; whole-
# station runs through many virtual minutes (suites named ...LongRun) get five.
gtest_discover_tests(velmora_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-*LongRun.*" PROPERTIES TIMEOUT 60)
gtest_discover_tests(velmora_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "*LongRun.*" PROPERTIES TIMEOUT 300)

# The target image boots in QEMU into its main loop. The test builds the image
# first; a missing image, toolchain or emulator fails it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME target.qemu_boot
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/target/qemu_boot_test.py
          --build-from ${CMAKE_SOURCE_DIR}
          --elf ${CMAKE_SOURCE_DIR}/build/target/velmora.elf)
set_tests_properties(target.qemu_boot PROPERTIES TIMEOUT 300)
