# The image a station owner flashes.
set(CPU_FLAGS -mcpu=cortex-m3 -mthumb)
file(GLOB VELMORA_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/stm32f100/target/*.cpp)
set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/stm32f100/target/stm32f100x8.ld)

velmora_station_config_dir(${VELMORA_STATION_CONFIG} ${CMAKE_BINARY_DIR}/station_config)

add_executable(velmora.elf ${VELMORA_FIRMWARE_SOURCES} ${VELMORA_TARGET_SOURCES})
target_include_directories(velmora.elf PRIVATE ${CMAKE_BINARY_DIR}/station_config
  ${CMAKE_SOURCE_DIR}/platform/stm32f100/target ${VELMORA_FIRMWARE_INCLUDES})
target_compile_options(velmora.elf PRIVATE ${CPU_FLAGS} ${VELMORA_WARNINGS}
  -Os -g3 -ffunction-sections -fdata-sections
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
  -fcallgraph-info=su)
target_link_options(velmora.elf PRIVATE ${CPU_FLAGS} -T${LINKER_SCRIPT} -nostartfiles
  --specs=nano.specs -Wl,--gc-sections
  -Wl,-Map=${CMAKE_BINARY_DIR}/velmora.map -Wl,--no-warn-rwx-segments)
set_target_properties(velmora.elf PROPERTIES LINK_DEPENDS "${LINKER_SCRIPT};${CMAKE_SOURCE_DIR}/tools/memory_report.py")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(TARGET velmora.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O ihex velmora.elf velmora.hex
  COMMAND ${CMAKE_OBJCOPY} -O binary velmora.elf velmora.bin
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/memory_report.py
          --elf velmora.elf --callgraph-dir ${CMAKE_BINARY_DIR} --nm arm-none-eabi-nm
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Image files and memory report"
  VERBATIM)
