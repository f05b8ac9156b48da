// Terminal settings of host file descriptors. Apart from the board headers,
// because <termios.h> defines CR1..CR3 as macros that clash with register names.
#pragma once

namespace sim {

// Raw binary mode (no echo, no line discipline, no translation) at 9600 baud,
// 8 data bits, no parity, one or two stop bits.
bool host_tty_make_raw(int fd, bool two_stop_bits = false);

}  // namespace sim
