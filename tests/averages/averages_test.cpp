#include <gtest/gtest.h>

#include "monitor/averages.h"

namespace {

TEST(MovingAverage, MeanOverTheSamplesPushedSoFar) {
  d_ave a(30);
  EXPECT_DOUBLE_EQ(a.push(5.0), 5.0);
  d_ave b(30);
  b.push(2.0);
  EXPECT_DOUBLE_EQ(b.push(4.0), 3.0);
}

TEST(MovingAverage, OnceFullTheOldestSampleIsOverwritten) {
  d_ave a(10);
  for (int i = 0; i < 10; ++i) a.push(1.0);
  EXPECT_DOUBLE_EQ(a.push(11.0), 2.0);
  EXPECT_DOUBLE_EQ(a.rd_ave(), 2.0);
}

TEST(MovingAverage, ClearStartsANewWindow) {
  d_ave a(3);
  a.push(100.0);
  a.push(-7.0);
  a.clr();
  EXPECT_DOUBLE_EQ(a.rd_ave(), 0.0);
  // The extremes read entry 0, which must not keep a sample of the old window.
  EXPECT_DOUBLE_EQ(a.rd_max(), 0.0);
  EXPECT_DOUBLE_EQ(a.rd_min(), 0.0);
  EXPECT_DOUBLE_EQ(a.push(0.3), 0.3);
}

TEST(MovingAverage, MaxAndMinOverTheSamplesInUse) {
  d_ave a(10);
  for (double v : {3.0, 7.0, 7.0, 1.0}) a.push(v);
  EXPECT_DOUBLE_EQ(a.rd_max(), 7.0);
  EXPECT_DOUBLE_EQ(a.rd_min(), 1.0);
  d_ave empty(4);
  EXPECT_DOUBLE_EQ(empty.rd_max(), 0.0);  // no sample: entry 0, which starts at 0
}

// rd_ave gives the mean the last push worked out over the samples in the
// window: not over the whole window while it fills (3 here), nor the last
// sample, nor everything pushed since the start.
TEST(MovingAverage, ReadingTheAverageDoesNotRecompute) {
  d_ave a(4);
  a.push(4.0);
  a.push(8.0);
  EXPECT_DOUBLE_EQ(a.rd_ave(), 6.0);
  EXPECT_DOUBLE_EQ(a.rd_ave(), 6.0) << "reading twice changes nothing";
  for (double v : {1.0, 3.0, 10.0}) a.push(v);  // the window wraps: 10, 8, 1, 3
  EXPECT_DOUBLE_EQ(a.rd_ave(), 5.5);
  EXPECT_DOUBLE_EQ(a.calc_ave(), a.rd_ave());
  a.clr();
  EXPECT_DOUBLE_EQ(a.rd_ave(), 0.0);
}

TEST(IntegerAverages, RoundHalfAwayFromZeroInTheirOwnWidth) {
  i_ave i(4);
  i.push(1);
  EXPECT_EQ(i.push(2), 2);  // 1.5
  i_ave n(2);
  n.push(-1);
  EXPECT_EQ(n.push(-2), -2);  // -1.5
  ui_ave u(3);
  u.push(60000);
  u.push(60000);
  EXPECT_EQ(u.push(60001), 60000);  // the sum passes 16 bits without wrapping
  l_ave l(3);
  l.push(1);
  l.push(1);
  EXPECT_EQ(l.push(2), 1);  // 1.33
}

}  // namespace
