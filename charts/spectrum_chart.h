// The spectrum picture: relative power [dB] against frequency [MHz], the
// transponders found marked and labelled with their frequency, symbol rate
// and code rate, and listed under the chart. The screen draws the same
// chart (the sweep as it runs, then the marks) with these pieces.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "charts/plot.h"

namespace charts {

struct SpectrumMark {
  double mhz = 0;
  double sr_msps = 0;
  std::string cr;      // empty when it did not lock
  double snr_db = 0;
  bool locked = false;
};

// The chart's place on the 640x480 surface.
inline constexpr Rect kSpectrumArea{64, 48, 623, 319};

// The y range for powers lo..hi dB: round values with room above for labels.
std::pair<double, double> spectrum_db_range(double lo_db, double hi_db);

// Frames the chart, ticks both axes and returns the panel to draw on.
Panel spectrum_panel(double start_mhz, double stop_mhz, double lo_db, double hi_db);

// One step of the trace, from the previous point (NaN: none) to this one.
void spectrum_segment(const Panel& p, std::pair<double, double> from, std::pair<double, double> to);

// The marks over the chart, their labels staggered so that neighbours do
// not overwrite each other; `current` (an index, -1 none) is drawn
// highlighted.
void spectrum_marks(const Panel& p, const std::vector<SpectrumMark>& marks, int current = -1);

// One line of text about a mark: "1000.200 MHz  27.500 MS/s  3/4  11.0 dB".
std::string mark_text(const SpectrumMark& m);

// The whole picture: title, chart of (MHz, dB) points (NaN dB: a failed
// point, the trace breaks) and the marks; after a blind scan (scanned) the
// marks are listed under the chart, or that none was found.
void draw_spectrum(const std::string& title, const std::vector<std::pair<double, double>>& points,
                   const std::vector<SpectrumMark>& marks, bool scanned);

// Several sweeps on one chart, each in its own colour (sweep_colour(i)), with
// a legend of their names under it, and the marks of blind scans over them.
struct SpectrumSeries {
  std::string name;
  std::vector<std::pair<double, double>> points;
};
int sweep_colour(std::size_t i);
void draw_spectra(const std::string& title, const std::vector<SpectrumSeries>& series,
                  const std::vector<SpectrumMark>& marks);

}  // namespace charts
