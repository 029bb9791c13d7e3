// The capture map picture: one filled cell per grid point, its colour the
// share of tries that locked, with a legend, the reach drawn as a dotted box
// and lines of text under it.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace charts {

struct CaptureChart {
  std::string title;
  std::vector<double> offsets_mhz, errors_ppm;  // the grid's axes, ascending
  std::vector<double> rates;                    // offsets × errors, the offset varying fastest
  std::optional<double> reach_mhz, reach_ppm;
  std::vector<std::string> notes;
};

void draw_capture(const CaptureChart& c);

}  // namespace charts
