// The level sweep's picture: AGC1 and AGC2 against the input level set, one
// panel each on the same dBm axis, every step joined by a line, the steps the
// calibration keeps as dots, its span marked, and lines of text under it.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace charts {

struct LevelMark {
  double level_dbm = 0;
  double agc1 = 0, agc2 = 0;
  bool kept = false;
};

struct LevelChart {
  std::string title;
  std::vector<LevelMark> steps;  // in order of level
  std::optional<double> lo_dbm, hi_dbm;  // the calibrated span
  std::vector<std::string> notes;
};

void draw_level_chart(const LevelChart& c);

}  // namespace charts
