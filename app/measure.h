// --measure=SECONDS: the no-UI measurement. Sets the module up, waits for
// lock, runs the monitoring passes for SECONDS of clock time (rows to --log),
// prints one JSON object on stdout and, with --png, draws the trend.
// Exit status: 0 locked within the timeout and never lost, 1 no lock, a lock
// lost or a device failure, 2 a usage or port error, 3 the log or picture
// could not be written.
#pragma once
#include <string>

#include "app/options.h"

namespace app {

// A key script for a measurement may change the simulated module (sim) and
// wait, but offers no keys and takes no shots: there is no screen.
// Loads and starts it; false with "FILE:LINE: message".
bool load_measure_script(const std::string& path, std::string* error);

int run_measure(const Options& options, int iic_bus_speed);

}  // namespace app
