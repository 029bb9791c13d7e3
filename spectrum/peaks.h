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
  // The side stops at a dip to a neighbour that stays above half height:
  // that edge is the dip, not a half-height point.
  bool split_low = false, split_high = false;
};

// The floor: a low percentile of the points that were measured, so that
// carriers covering half the band do not lift it.
double floor_db(const std::vector<Point>& points);

// Peaks from the lowest frequency up. Failed points count as floor.
std::vector<Peak> find_peaks(const std::vector<Point>& points);

// The same on power above the floor in linear units (0 on the floor) at
// the frequencies mhz: runs of points from clear up, split where the curve
// dips below `dip` times the smaller of the heights on either side. A single
// carrier seen through a filter never dips, so a fine sweep may split at
// shallow dips that on a coarse one could be noise or a ragged top.
std::vector<Peak> find_peaks_in(const std::vector<double>& mhz, const std::vector<double>& e, double clear,
                                double dip);

}  // namespace spectrum
