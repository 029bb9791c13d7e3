// --capture: the capture map of the carrier the set-up names (--freq, --sr):
// for each carrier offset × symbol-rate error of the grid, R acquisitions
// tuned off the carrier by the offset with the symbol rate programmed off by
// the error; the JSON of the reach on stdout, the cells in --points, the map
// in --png.
#pragma once
#include "app/options.h"
#include "control/merit_runs.h"

namespace app {

inline constexpr const char* kCaptureHeader = merit_runs::kCaptureHeader;

// Each try waits this long for lock unless --lock-timeout says otherwise.
inline constexpr int kCaptureTimeoutMs = merit_runs::kCaptureTimeoutMs;

int run_capture(const Options& options, int iic_bus_speed);

}  // namespace app
