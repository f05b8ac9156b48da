# The image a station owner flashes. It is always built for size, whichever
# way it is configured (tools/compile, the README's commands, the boot test).
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "Build type of the image" FORCE)
endif()
set(CPU_FLAGS -mcpu=cortex-m3 -mthumb)
set(VELMORA_TARGET_SOURCES ${CMAKE_SOURCE_DIR}/platform/stm32f100/target/startup.cpp
  ${CMAKE_SOURCE_DIR}/platform/stm32f100/target/fault_entry.cpp)
set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/stm32f100/target/stm32f100x8.ld)

# Object libraries: every object is linked, so a strong interrupt handler
# always replaces the weak default of the vector table.
set(VELMORA_TARGET_OPTIONS ${CPU_FLAGS} ${VELMORA_WARNINGS}
  -Os -g3 -ffunction-sections -fdata-sections
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
  -fcallgraph-info=su)
velmora_add_layers(OBJECT "${VELMORA_TARGET_OPTIONS}" "${VELMORA_TARGET_SOURCES}"
  ${CMAKE_SOURCE_DIR}/platform/stm32f100/target)

add_executable(velmora.elf)
target_link_libraries(velmora.elf PRIVATE velmora_station velmora_system velmora_platform)
target_link_options(velmora.elf PRIVATE ${CPU_FLAGS} -T${LINKER_SCRIPT} -nostartfiles
  --specs=nano.specs -Wl,--gc-sections
  -Wl,-Map=${CMAKE_BINARY_DIR}/velmora.map -Wl,--no-warn-rwx-segments)
set_target_properties(velmora.elf PROPERTIES LINK_DEPENDS
  "${LINKER_SCRIPT};${CMAKE_SOURCE_DIR}/tools/memory_report.py;${VELMORA_STATION_IDENTITY}")

add_custom_command(TARGET velmora.elf POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O ihex velmora.elf velmora.hex
  COMMAND ${CMAKE_OBJCOPY} -O binary velmora.elf velmora.bin
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/memory_report.py
          --elf velmora.elf --callgraph-dir ${CMAKE_BINARY_DIR} --nm arm-none-eabi-nm
          --station ${VELMORA_STATION_IDENTITY} --out velmora.memory.txt
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Image files and memory report"
  VERBATIM)
