/*
 * Changes the descriptor's current settings in a local copy and writes them back at once, so a
 * failed read leaves the terminal untouched.
 */
#include "devices/host_tty.h"

#include <termios.h>

namespace sim {

bool host_tty_make_raw(int fd, bool two_stop_bits) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    return false;
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (two_stop_bits) {
    tio.c_cflag |= CSTOPB;
  }
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace sim
