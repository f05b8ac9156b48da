#include "io.h"

#include "board_pins.h"

void io_oc_init() { board_pin_configure(board_pin(BOARD_OPEN_COLLECTOR)); }

void io_oc_output_low() { board_pin_write(board_pin(BOARD_OPEN_COLLECTOR), true); }
