// --sr-range=A:B:S: the symbol rates the module locks. For each rate from A
// to B MS/s by S, the channel's carrier is set to that rate and the
// demodulator programmed to it, then tuned away and back, as --capture's
// tries are; the rate locks when frame lock comes within the lock timeout.
// JSON on stdout: the lowest and highest rates that locked (null when none
// did), the rates tried and locked; --points the rates, --png the picture.
// Exit status: 0 measured (at least one rate locked); 1 no rate locked, the
// channel failing, a device failure, or stopped; 2 a usage or port error;
// 3 an output that could not be written.
#pragma once
#include "app/options.h"
#include "merit/channel.h"

namespace app {

inline constexpr const char* kSrRangeHeader = "sr_msps,locked,lock_ms";

int run_sr_range(const Options& options, int iic_bus_speed, merit::SimCommand sim_command);

}  // namespace app
