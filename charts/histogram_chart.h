// A histogram picture: counts of values in equal bins, as filled bars, with
// labelled markers (a median, a percentile) and lines of text under it.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace charts {

struct Histogram {
  std::string title;
  std::string x_label;                 // with its unit, "lock time [ms]"
  double lo = 0, bin_width = 1;        // the first bin's left edge, the width of each
  std::vector<long> counts;
  std::string y_label = "tries";
  std::vector<std::pair<double, std::string>> markers;
  std::vector<std::string> notes;      // printed under the panel
};

void draw_histogram(const Histogram& h);

}  // namespace charts
