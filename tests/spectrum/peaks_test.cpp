// The peak finder on hand-made sweeps: a flat floor with shapes on it.
#include <gtest/gtest.h>

#include <cmath>

#include "spectrum/peaks.h"

namespace {

using spectrum::Point;

// A sweep from 950 MHz in 1 MHz steps of the given powers above a 2.35 dB floor.
std::vector<Point> sweep_of(const std::vector<double>& above_db) {
  std::vector<Point> pts;
  for (std::size_t i = 0; i < above_db.size(); ++i) {
    Point p;
    p.mhz = 950 + static_cast<double>(i);
    p.power_db = 2.35 + above_db[i];
    p.pll_lock = true;
    pts.push_back(p);
  }
  return pts;
}

TEST(Peaks, TheFloorIsALowPercentile) {
  // Half the band covered 8 dB up: the floor stays on the floor.
  std::vector<double> p(100, 0.0);
  for (int i = 10; i < 60; ++i) p[i] = 8;
  EXPECT_NEAR(spectrum::floor_db(sweep_of(p)), 2.35, 1e-9);
}

TEST(Peaks, CentreWidthAndHeight) {
  std::vector<double> p(40, 0.0);
  // 10 dB over 1010..1019, symmetric skirts of half height at 1009 and 1020.
  const double half = 10 * std::log10(1 + 9.0 / 2);
  for (int i = 10; i < 20; ++i) p[i] = 10;
  p[9] = p[20] = half;
  const auto peaks = spectrum::find_peaks(sweep_of(p));
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_NEAR(peaks[0].centre_mhz, 964.5, 1e-6);
  EXPECT_NEAR(peaks[0].width_mhz, 11, 1e-6);
  EXPECT_NEAR(peaks[0].height_db, 10, 1e-6);
  EXPECT_FALSE(peaks[0].cut_low);
  EXPECT_FALSE(peaks[0].cut_high);
}

TEST(Peaks, TheHighestPointMayBeTheLastOfTheRun) {
  // A carrier rising to its top and then dropping straight to the floor.
  std::vector<double> p(40, 0.0);
  const double ramp[] = {3, 5, 7, 9, 12};
  for (int i = 0; i < 5; ++i) p[10 + i] = ramp[i];
  const auto peaks = spectrum::find_peaks(sweep_of(p));
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_NEAR(peaks[0].height_db, 12, 1e-6);
  EXPECT_LT(peaks[0].right_mhz, 965) << "the right edge falls after the top, not past it";
  EXPECT_GT(peaks[0].right_mhz, 964);
}

TEST(Peaks, SmallBumpsAndFailedPointsAreNoPeaks) {
  std::vector<double> p(40, 0.0);
  p[5] = 1.0;  // under the 1.5 dB a peak needs
  auto pts = sweep_of(p);
  pts[20].power_db = 40;  // a point whose readings failed
  pts[20].demod_ok = false;
  pts[30].power_db = 40;  // or whose tuner did not lock
  pts[30].pll_lock = false;
  EXPECT_TRUE(spectrum::find_peaks(pts).empty());
}

TEST(Peaks, ADeepDipPartsTwoCarriers) {
  std::vector<double> p(40, 0.0);
  for (int i = 5; i < 12; ++i) p[i] = 9;
  p[12] = 3;  // above the floor, but under half of either side
  for (int i = 13; i < 18; ++i) p[i] = 6;
  const auto peaks = spectrum::find_peaks(sweep_of(p));
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_NEAR(peaks[0].centre_mhz, 958, 1);
  EXPECT_NEAR(peaks[1].centre_mhz, 965, 1);
  EXPECT_NEAR(peaks[0].height_db, 9, 1e-6);
  EXPECT_NEAR(peaks[1].height_db, 6, 1e-6);
  // A shallow dip is one carrier's ragged top.
  p[12] = 7;
  EXPECT_EQ(spectrum::find_peaks(sweep_of(p)).size(), 1u);
}

TEST(Peaks, PeaksCutByTheEndsOfTheSweep) {
  std::vector<double> p(40, 0.0);
  for (int i = 0; i < 6; ++i) p[i] = 8;
  for (int i = 35; i < 40; ++i) p[i] = 5;
  const auto peaks = spectrum::find_peaks(sweep_of(p));
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_TRUE(peaks[0].cut_low);
  EXPECT_FALSE(peaks[0].cut_high);
  EXPECT_DOUBLE_EQ(peaks[0].left_mhz, 950);
  EXPECT_TRUE(peaks[1].cut_high);
  EXPECT_DOUBLE_EQ(peaks[1].right_mhz, 989);
}

}  // namespace
