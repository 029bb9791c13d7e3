// One bus transfer, as the kernel's i2c_transfer has it: the messages joined
// by repeated STARTs, one STOP at the end. Every device access above i2c/
// goes through here; the port's adapter carries it, or, on a port of lines,
// the bit-banged line driver.
#pragma once
#include "platform/ports/i2c_adapter.h"

using platform::I2cMsg;

// 0 completed, 1 not acknowledged, 2 the bus did not start (or does not work,
// or the adapter is gone).
int i2c_transfer(I2cMsg* msgs, int count);

// Whether the bus is a kernel adapter rather than port lines.
bool on_adapter();
