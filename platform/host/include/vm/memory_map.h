// The STM32F100's memory map as names, for messages about bus addresses.
#pragma once

#include <cstdint>
#include <string>

namespace vm {

// The peripheral whose block holds `address` ("I2C1", "GPIOE", "SCB"), or
// "reserved" where the chip has none.
const char* peripheral_name(uintptr_t address);
// "0x40005400 (I2C1)".
std::string describe_address(uintptr_t address);

}  // namespace vm
