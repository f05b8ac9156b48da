// Open-collector output.
#pragma once

void io_oc_init();
// Drives the pin to its active level: the open-collector stage conducts
// (output low).
void io_oc_output_low();
