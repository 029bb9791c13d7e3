// --sweep[=START:STOP:STEP] and --blindscan[=START:STOP:STEP]: no UI. The
// module is set up as for --measure, then swept (the CSV of the points on
// stdout) or swept and every peak tried (the CSV of the transponders); with
// --png the spectrum. Exit status: 0 done, 1 a row failed or the set-up did
// (the end says how many rows), 2 a usage or port error, 3 the picture could
// not be written.
#pragma once
#include "app/options.h"

namespace app {

int run_spectrum(const Options& options, int iic_bus_speed);

}  // namespace app
