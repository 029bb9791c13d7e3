// The level calibration: what a file may hold and the line a bad one is
// refused with, the level read between its points (and none outside them),
// and the stretch of a sweep that becomes the file.
#include "merit/level.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(LevelCal, EachBadFileIsRefusedWithItsLineAndWhy) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"", "cal.csv:1: empty: expected the header agc1,level_dbm"},
      {"level_dbm,agc1\n-50,0\n-40,-40\n", "cal.csv:1: expected the header agc1,level_dbm, found \"level_dbm,agc1\""},
      {"agc1,level_dbm\n", "cal.csv:1: too few points: 0 (at least 2)"},
      {"agc1,level_dbm\n10,-50\n\n", "cal.csv:3: too few points: 1 (at least 2)"},
      {"agc1,level_dbm\n10,-50\n-2x,-40\n", "cal.csv:3: agc1 \"-2x\" is not a number"},
      {"agc1,level_dbm\n10,-50\n-20,\n", "cal.csv:3: level_dbm \"\" is not a number"},
      {"agc1,level_dbm\n10,-50\n-20,nan\n", "cal.csv:3: level_dbm \"nan\" is not a number"},
      {"agc1,level_dbm\n10,-50,1\n", "cal.csv:2: expected 2 values (agc1,level_dbm), found 3"},
      {"agc1,level_dbm\n10\n", "cal.csv:2: expected 2 values (agc1,level_dbm), found 1"},
      {"agc1,level_dbm\n300,-50\n", "cal.csv:2: agc1 300 outside -128 to 127"},
      {"agc1,level_dbm\n10,-50\n0,99\n", "cal.csv:3: level_dbm 99 outside -150 to 50 dBm"},
      {"agc1,level_dbm\n10,-50\n0,-40\n-10,-45\n", "cal.csv:4: level_dbm -45 after -40: not monotonic (the levels rose before)"},
      {"agc1,level_dbm\n10,-50\n0,-40\n4,-30\n", "cal.csv:4: agc1 4 after 0: not monotonic (agc1 fell before)"},
      {"agc1,level_dbm\n10,-50\n10,-40\n", "cal.csv:3: agc1 10 twice: not monotonic (one reading, two levels)"},
      {"agc1,level_dbm\n10,-50\n0,-50\n", "cal.csv:3: level_dbm -50 twice: not monotonic"},
  };
  for (const Case& c : cases) {
    merit::LevelCal cal;
    std::string error;
    EXPECT_FALSE(merit::LevelCal::parse(c.text, "cal.csv", &cal, &error)) << c.text;
    EXPECT_EQ(error, c.says) << c.text;
    EXPECT_TRUE(cal.points().empty()) << "nothing half-read: " << c.text;
  }
}

TEST(LevelCal, AFileThatCannotBeReadIsNamed) {
  merit::LevelCal cal;
  std::string error;
  EXPECT_FALSE(merit::read_level_cal("/no/such/cal.csv", &cal, &error));
  EXPECT_EQ(error, "/no/such/cal.csv: cannot read (No such file or directory)");
}

TEST(LevelCal, ReadsBetweenItsPointsAndNothingOutside) {
  merit::LevelCal cal;
  std::string error;
  // CRLF, spaces and blank lines as a spreadsheet may save them; AGC1
  // falling as the level rises.
  ASSERT_TRUE(merit::LevelCal::parse("agc1,level_dbm\r\n 10, -60\r\n\r\n0,-55\r\n-40,-45\r\n", "c", &cal, &error))
      << error;
  EXPECT_DOUBLE_EQ(cal.level_dbm(10), -60);
  EXPECT_DOUBLE_EQ(cal.level_dbm(5), -57.5);
  EXPECT_DOUBLE_EQ(cal.level_dbm(0), -55);
  EXPECT_DOUBLE_EQ(cal.level_dbm(-10), -52.5);
  EXPECT_DOUBLE_EQ(cal.level_dbm(-40), -45);
  for (double outside : {10.01, -40.01, 127.0, static_cast<double>(NAN)}) EXPECT_TRUE(std::isnan(cal.level_dbm(outside))) << outside;

  // The other way round, and in descending order of level, reads the same.
  merit::LevelCal rising;
  ASSERT_TRUE(merit::LevelCal::parse("agc1,level_dbm\n40,-45\n0,-55\n-10,-60\n", "c", &rising, &error)) << error;
  EXPECT_DOUBLE_EQ(rising.level_dbm(20), -50);
  EXPECT_DOUBLE_EQ(rising.level_dbm(-5), -57.5);
}

TEST(LevelCal, TheRunHasALevelOnlyWithACalibration) {
  EXPECT_FALSE(merit::level_calibrated());
  EXPECT_TRUE(std::isnan(merit::input_level_dbm(0)));
  merit::LevelCal cal;
  std::string error;
  ASSERT_TRUE(merit::LevelCal::parse("agc1,level_dbm\n10,-60\n-10,-50\n", "c", &cal, &error)) << error;
  merit::use_level_cal(cal);
  EXPECT_TRUE(merit::level_calibrated());
  EXPECT_DOUBLE_EQ(merit::input_level_dbm(0), -55);
  merit::use_level_cal(std::nullopt);
  EXPECT_FALSE(merit::level_calibrated());
}

merit::LevelStep step(double dbm, double agc1) { return {dbm, agc1, 0, false}; }

TEST(LevelSweepPoints, TheLongestStretchWhereAgc1StillMovesIsKept) {
  // Flat into the floor at the bottom, a noisy wobble there, saturated at
  // the top; the steps given out of order.
  std::vector<merit::LevelStep> steps{step(-40, -60), step(-70, 19.8), step(-68, 19.9), step(-66, 19.5),
                                      step(-64, 16),  step(-62, 10),   step(-60, 2),    step(-50, -38),
                                      step(-45, -58), step(-35, -60.5), step(-30, -60.6)};
  EXPECT_EQ(merit::choose_points(steps), 6);
  std::vector<double> kept;
  for (const auto& s : steps)
    if (s.kept) kept.push_back(s.level_dbm);
  EXPECT_EQ(kept, (std::vector<double>{-66, -64, -62, -60, -50, -45}));
  EXPECT_EQ(merit::level_cal_csv(steps),
            "agc1,level_dbm\n19.50,-66.00\n16.00,-64.00\n10.00,-62.00\n2.00,-60.00\n-38.00,-50.00\n-58.00,-45.00\n");
  // What it writes, it reads back.
  merit::LevelCal cal;
  std::string error;
  EXPECT_TRUE(merit::LevelCal::parse(merit::level_cal_csv(steps), "c", &cal, &error)) << error;

  std::vector<merit::LevelStep> flat{step(-60, 20), step(-59, 19.6), step(-58, 19.9)};
  EXPECT_EQ(merit::choose_points(flat), 0);
  EXPECT_EQ(merit::level_cal_csv(flat), "agc1,level_dbm\n");
  // Noise that happens to move more than a count a dB, but only by a few
  // counts in all, is no front end following the level.
  std::vector<merit::LevelStep> noise{step(-97, 19.4), step(-96, 19.6), step(-95, 20.7), step(-94, 21.9),
                                      step(-93, 21.7)};
  EXPECT_EQ(merit::choose_points(noise), 0);
}

TEST(LevelSweepPoints, TheLevelsStepEitherWayAndEndOnTheLastWholeStep) {
  EXPECT_EQ(merit::sweep_levels(-70, -60, 2.5), (std::vector<double>{-70, -67.5, -65, -62.5, -60}));
  EXPECT_EQ(merit::sweep_levels(-60, -70, 3), (std::vector<double>{-60, -63, -66, -69}));
  EXPECT_EQ(merit::sweep_levels(-70, -69.9, 0.1).size(), 2u);
}

}  // namespace

namespace {

TEST(LevelSweepPoints, StepsCutOffAtTheRegistersEndsAreNotKept) {
  std::vector<merit::LevelStep> steps{step(-30, -100), step(-25, -120), step(-24, -124), step(-23, -126.5),
                                      step(-22, -127.6)};
  EXPECT_EQ(merit::choose_points(steps), 3);
  EXPECT_FALSE(steps[3].kept) << "-126.5 is within 4 counts of -128";
}

}  // namespace
