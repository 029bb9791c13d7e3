// --plot=FILE.csv --png=OUT.png: draws a saved file without touching a port.
// The kind of file is told by its header line; the trend picture's pieces
// are shared with --measure --png.
#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/options.h"
#include "charts/trend_chart.h"
#include "measurement/reading.h"
#include "measurement/summary.h"
#include "spectrum/sweep.h"

namespace app {

int run_plot(const Options& options);

// The points of a sweep as the spectrum picture's trace (a failed point: NaN).
std::vector<std::pair<double, double>> spectrum_trace(const std::vector<spectrum::Point>& pts);
// Reads a saved sweep (the file at its start) named `name`; 0, or the exit
// status after one line on stderr.
int read_sweep(std::FILE* file, const std::string& name, std::vector<spectrum::Point>& points);

// One pass as a sample of the trend picture.
charts::TrendSample trend_sample(const measurement::Reading& r, measurement::RxState state);
// An event row: marked on the trend, and a caution line shown starts a
// stretch of device failure.
void add_event(charts::TrendColumns& trend, measurement::StatusTracker& status, double t_s, std::string_view text);
// Title (name, frequency, symbol rate, code rate) and the min/mean/max line.
charts::TrendText trend_text(const std::string& name, const measurement::Summary& s);
// Saves the surface; false after one line on stderr.
bool save_picture(const std::string& path);

}  // namespace app
