// The one hook every busy-wait of the firmware goes through. On the chip a
// wait is just the polling loop itself, so the hook is empty; the compiler
// barrier keeps the loop's flag reads from being hoisted.
#pragma once

inline void platform_wait() { asm volatile("" ::: "memory"); }
