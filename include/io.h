// Open-collector output on PA11.
#pragma once

void io_oc_init();
// Drives PA11 high: the open-collector stage conducts (output low).
void io_oc_output_low();
