// Terminal settings of host file descriptors. Apart from the board headers,
// because <termios.h> defines CR1..CR3 as macros that clash with register names.
#pragma once

namespace sim {

// Raw binary mode (no echo, no line discipline, no translation) at 9600 baud.
bool host_tty_make_raw(int fd);

}  // namespace sim
