// The set-up every no-UI mode that receives starts from (--measure, and the
// modes that tune the module without a screen): the port and its line test,
// the calibration, the built-in start-up settings, an optional saved set-up,
// the frequency and symbol rate of the command line, then reset, every
// register written and the tuner tuned. Prints nothing on stdout, which
// carries the mode's results.
#pragma once
#include <cstdint>

#include "app/options.h"

namespace app {

// iic_bus_speed 0 (letter option i0) skips the calibration. Never reads or
// deletes last.cnf. Returns 0 when the module is set up; otherwise the exit
// status (1 the bus or a device fails, 2 the set-up file cannot be used) after
// one line on stderr.
int set_up_module(const Options& options, int iic_bus_speed);

// Clock time (platform::now_us) at which the last set-up began its tuning
// message; a lock is timed from here.
uint64_t tuning_started_us();

}  // namespace app
