// The peak finder: runs of sweep points clearly above the noise floor, split
// where a deep dip parts two carriers, with each one's centre and width at
// half its height.
#pragma once
#include <vector>

#include "spectrum/sweep.h"

namespace spectrum {

// How far above the floor a point must stand to belong to a peak, dB.
inline constexpr double clear_of_floor_db = 1.5;

struct Peak {
  double centre_mhz = 0;
  double width_mhz = 0;   // between the half-height points (linear, above the floor)
  double height_db = 0;   // the highest point above the floor
  double left_mhz = 0, right_mhz = 0;
  bool cut_low = false;   // runs into the start of the sweep: the left side is unseen
  bool cut_high = false;  // runs into its end
};

// The floor: a low percentile of the points that were measured, so that
// carriers covering half the band do not lift it.
double floor_db(const std::vector<Point>& points);

// Peaks from the lowest frequency up. Failed points count as floor.
std::vector<Peak> find_peaks(const std::vector<Point>& points);

}  // namespace spectrum
