// The one hook every busy-wait of the firmware goes through: on the virtual
// board it lets virtual time run on to the next event, taking interrupts.
#pragma once

void vm_wait();

inline void platform_wait() { vm_wait(); }
