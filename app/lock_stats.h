// --lock-stats=N: N acquisitions at the settings the set-up makes, each a
// retune from 950 MHz (or 2150 MHz when the carrier is near 950) or, with
// --lock-by=reset, a Hard Reset; each timed as lock_ms is, from the start of
// the tuning message to the first look that shows frame lock, within the
// lock timeout. Prints one JSON object (median, p95, max, success rate);
// --points writes every try, --png the histogram. All or nothing.
// Exit status: 0 done (whatever the success rate); 1 a device failure or no
// try locking at all; 2 a usage or port error; 3 an output not written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/options.h"

namespace app {

int run_lock_stats(const Options& options, int iic_bus_speed);


}  // namespace app
