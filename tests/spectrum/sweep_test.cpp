// The sweep against the simulated module: its range, its rows, the polled
// synthesizer lock and the rows a device failure marks.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/runtime/clock.h"
#include "band.h"
#include "spectrum/sweep.h"
#include "stv0299/stv0299.h"

namespace {

using spectrum::Point;
using spectrum::Range;

// parse_range gets the smallest step the caller allows and fills either the range or the reason
// for a refusal. steps() counts both ends, so 950 to 2150 by 2 is 1200 / 2 + 1 = 601 points and
// at(600) is the last of them.
TEST(SweepRange, GoodRangesAndTheirPoints) {
  Range r;
  std::string why;
  ASSERT_TRUE(spectrum::parse_range("950:2150:2", 0.125, r, why)) << why;
  EXPECT_EQ(r.steps(), 601);
  EXPECT_DOUBLE_EQ(r.at(600), 2150);
  // The step here equals the smallest one allowed, so that limit is inclusive: 0.5 / 0.125 is 4
  // intervals, 5 points.
  ASSERT_TRUE(spectrum::parse_range("1000.5:1001:0.125", 0.125, r, why)) << why;
  EXPECT_EQ(r.steps(), 5);
  ASSERT_TRUE(spectrum::parse_range("950:960:3", 0.125, r, why)) << why;
  EXPECT_EQ(r.steps(), 4) << "950, 953, 956, 959";
  ASSERT_TRUE(spectrum::parse_range("950:2150:45", 0.125, r, why)) << "the widest step is allowed: " << why;
  // 1200 / 45 is 26.67, cut down to 26 intervals, so the last point is 2120 and STOP itself is not
  // measured.
  EXPECT_EQ(r.steps(), 27);
  EXPECT_EQ(Range{}.steps(), 601) << "the default range";
}

TEST(SweepRange, BadRangesSayWhy) {
  struct Case { const char* text; const char* says; };
  const Case cases[] = {
      {"940:2150:2", "within 950..2150"},   {"950:2151:2", "within 950..2150"},
      {"1500:1500:2", "below STOP"},        {"1600:1500:2", "below STOP"},
      {"950:2150:0.1", "at least"},         {"950:2150:46", "at most 45"},
      {"950:2150", "START:STOP:STEP"},      {"950:2150:2:1", "START:STOP:STEP"},
      {"a:2150:2", "START:STOP:STEP"},      {"950:2150:", "START:STOP:STEP"},
      {"950:2150:-2", "START:STOP:STEP"},   {"950:2150:1e1", "START:STOP:STEP"},
      {"", "START:STOP:STEP"},              {"950:2150:nan", "START:STOP:STEP"},
      {"950:2150:2.0.0", "START:STOP:STEP"},
  };
  for (const auto& c : cases) {
    Range r;
    // A step none of the texts contains: if it is still 7 afterwards, the refused parse wrote
    // nothing into the caller's range.
    r.step_mhz = 7;
    std::string why;
    EXPECT_FALSE(spectrum::parse_range(c.text, 0.125, r, why)) << c.text;
    // The fragment ties each text to its own reason, so a text refused by the wrong check fails
    // here too.
    EXPECT_NE(why.find(c.says), std::string::npos) << c.text << ": " << why;
    EXPECT_EQ(r.step_mhz, 7) << "left alone";
  }
}

TEST(SweepCsv, RowsAndTheirReadingBack) {
  // An AGC2 of 20000 gives 20 * log10(65535 / 20000) = 10.309 dB, which the row prints as 10.31.
  const Point good{1000.25, -12, 20000, spectrum::relative_power_db(20000), true, true};
  Point dead = good;
  dead.demod_ok = false;
  Point unlocked = good;
  unlocked.pll_lock = false;
  EXPECT_EQ(spectrum::csv_header(), "mhz,agc1,agc2,power_db,pll_lock");
  EXPECT_EQ(spectrum::csv_row(good), "1000.250,-12,20000,10.31,1");
  // A failed demodulator reading empties its three columns but keeps the lock flag, while a
  // missing lock alone keeps the readings and only turns the flag to 0.
  EXPECT_EQ(spectrum::csv_row(dead), "1000.250,,,,1");
  EXPECT_EQ(spectrum::csv_row(unlocked), "1000.250,-12,20000,10.31,0");
  // One row ends in CR LF and the others in LF, so the reader has to take both, even mixed in one
  // text.
  const std::string text = spectrum::csv_header() + "\n" + spectrum::csv_row(good) + "\r\n" +
                           spectrum::csv_row(dead) + "\n" + spectrum::csv_row(unlocked) + "\n";
  std::vector<Point> back;
  std::string why;
  ASSERT_TRUE(spectrum::parse_csv(text, back, why)) << why;
  ASSERT_EQ(back.size(), 3u);
  EXPECT_DOUBLE_EQ(back[0].mhz, 1000.25);
  EXPECT_EQ(back[0].agc2, 20000u);
  // The value comes from the printed column and is not worked out again from AGC2: that would give
  // about 10.309, outside this tolerance.
  EXPECT_NEAR(back[0].power_db, 10.31, 1e-9);
  EXPECT_FALSE(back[1].demod_ok);
  // The empty columns are what brings the failure back, as the row has no flag of its own for it.
  EXPECT_TRUE(back[1].failed());
  EXPECT_FALSE(back[2].pll_lock);
  // Apart from the bad header, the short row and the last entry, each text spoils a single value
  // of an otherwise good row. A fraction or an exponent beyond the range in an AGC column is
  // refused, not rounded or clipped.
  for (const char* bad : {"mhz,agc1\n", "mhz,agc1,agc2,power_db,pll_lock\n1000,1,2,3\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1,2,x,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1,70000,3,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1,2,3,2\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1e300,1,2,3,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1e20,2,3,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1.5,2,3,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1,2,1e300,1\n",
                          // one past each register's range
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,-129,2,3,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,128,2,3,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1,-1,3,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1,65536,3,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1,2,-0.5,1\n",
                          "mhz,agc1,agc2,power_db,pll_lock\n1000,1,2,100.5,1\n", ""}) {
    EXPECT_FALSE(spectrum::parse_csv(bad, back, why)) << bad;
    EXPECT_FALSE(why.empty());
  }
  // The ranges' own ends are readings.
  ASSERT_TRUE(spectrum::parse_csv("mhz,agc1,agc2,power_db,pll_lock\n950,-128,65535,0,1\n2150,127,0,100,1\n", back, why))
      << why;
  EXPECT_EQ(back[0].agc1, -128);
  EXPECT_EQ(back[1].agc1, 127);
}

// The scale runs against the register: full scale, 65535, is 0 dB, and smaller readings mean more
// power. 65535 / 256 is about 256, and 20 * log10(256) is 48.16 dB.
TEST(RelativePower, FromAgc2) {
  EXPECT_DOUBLE_EQ(spectrum::relative_power_db(65535), 0);
  EXPECT_NEAR(spectrum::relative_power_db(50000), 2.35, 0.01);
  EXPECT_NEAR(spectrum::relative_power_db(256), 48.16, 0.01);
}

// Gives these tests their own suite name. Band builds the module in start(), so a test must call
// that before it touches the bus.
struct Sweep : Band {};

TEST_F(Sweep, ShowsTheCarrierAboveTheFloor) {
  // The last value is the carrier's power in dB over the noise floor, the one before it its Es/N0.
  start({{1500, 10, 3, 4, 9, 10}});
  std::vector<Point> seen;
  const auto pts = spectrum::sweep({1480, 1520, 2}, [&](const Point& p) {
    seen.push_back(p);
    return true;
  });
  ASSERT_EQ(pts.size(), 21u);
  EXPECT_EQ(seen.size(), 21u) << "every point handed over as it is measured";
  for (const auto& p : pts) {
    SCOPED_TRACE(p.mhz);
    EXPECT_TRUE(p.pll_lock);
    EXPECT_FALSE(p.failed());
    // The points 4 to 8 MHz from the centre lie on the carrier's slopes, where the level depends
    // on the filter, and are not checked.
    const double off = std::abs(p.mhz - 1500);
    if (off >= 9) {
      EXPECT_NEAR(p.power_db, 2.35, 0.1) << "the floor";
    } else if (off <= 2) {
      // Carrier and noise add up: 10 dB is ten times the floor, plus the floor itself is 11 times,
      // so the top stands 10.41 dB above it.
      EXPECT_NEAR(p.power_db, 2.35 + 10 * std::log10(11), 0.1) << "the flat top, 10 dB up";
    }
  }
  // The sweep leaves its own settings behind: a 2 MHz step sets 2 MS/s, and the tuner stays on the
  // last point. A caller that needs the earlier rate or frequency has to set them again.
  EXPECT_DOUBLE_EQ(symb_rate, 2e6) << "the filter matched to the step";
  EXPECT_DOUBLE_EQ(pll5659.rd_rxfrq(), 1520e6);
  EXPECT_EQ(pll5659.show_lkup_wait(), 200) << "the lock-up wait is the driver's again";
  EXPECT_EQ(unlock_error, 0);
}

TEST_F(Sweep, PollsTheLockInsteadOfWaiting) {
  start({});
  // A small step locks in 1 ms: a step costs its bus traffic and about that.
  ASSERT_TRUE(spectrum::tune_fast(1502e6));
  // The tune before this one fixes the starting frequency, so that the timed step is exactly 2
  // MHz. The times come from the virtual clock, so the narrow limits do not depend on the speed of
  // the host.
  const uint64_t t0 = platform::now_us();
  ASSERT_TRUE(spectrum::tune_fast(1504e6));
  const uint64_t small = platform::now_us() - t0;
  // The lower limit shows that the lock was really waited for, the upper one that polling ended
  // soon after it came.
  EXPECT_GT(small, 1000u);
  EXPECT_LT(small, 2500u);
  // A large one takes 5 ms.
  const uint64_t t1 = platform::now_us();
  ASSERT_TRUE(spectrum::tune_fast(2000e6));
  EXPECT_GT(platform::now_us() - t1, 5000u);
  EXPECT_LT(platform::now_us() - t1, 6500u);
  // A tuner that never locks is given up after 10 ms, and says so.
  module().command("lock off", nullptr);
  const uint64_t t2 = platform::now_us();
  // The return value and unlock_error both report the failure; the upper time limit shows that
  // there is no second round of waiting.
  EXPECT_FALSE(spectrum::tune_fast(2002e6));
  EXPECT_GE(platform::now_us() - t2, 10000u);
  EXPECT_LT(platform::now_us() - t2, 11000u);
  EXPECT_EQ(unlock_error, 1);
}

TEST_F(Sweep, DeviceFailuresMarkTheirRowsAndTheSweepGoesOn) {
  start({});
  // lock and demod are the flags expected while the fault lasts. Without the demodulator the lock
  // is lost as well, since the tuner is read through the s0299_5659 functions.
  struct Case { const char* fault; bool lock; bool demod; };
  const Case cases[] = {{"tuner off", false, true}, {"lock off", false, true}, {"demod off", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // A fresh module for each case, so that no fault or half-finished recovery carries over from
    // the one before.
    start({});
    std::string on = c.fault;
    on.replace(on.find("off"), 3, "on");
    int i = 0;
    // The callback runs after its point is measured. The fault set at the third call therefore
    // first hits index 3, and the cure at the sixth call comes after index 5 was taken: the rows
    // hit are 3, 4 and 5.
    const auto pts = spectrum::sweep({1000, 1020, 2}, [&](const Point&) {
      if (++i == 3) module().command(c.fault, nullptr);
      if (i == 6) module().command(on, nullptr);
      return true;
    });
    ASSERT_EQ(pts.size(), 11u) << "the sweep went on";
    // Rows 6 to 8 are left out because the device may still be recovering there; by row 9 both
    // flags must be good again.
    for (int k : {0, 1, 2, 3, 4, 5, 9, 10}) {
      const bool hit = k >= 3 && k < 6;
      EXPECT_EQ(pts[k].pll_lock, !hit || c.lock) << k;
      EXPECT_EQ(pts[k].demod_ok, !hit || c.demod) << k;
    }
    // The rows while it wakes may still fail, but then the demodulator back
    // from a failure has its clock, rate and code rates again.
    for (int sub : {0x01, 0x02, 0x1F, 0x20, 0x21, 0x31}) EXPECT_EQ(module().demod_regs()[sub], ::data[sub]) << sub;
  }
}

TEST_F(Sweep, StopsWhenAskedTo) {
  start({});
  // The point for which the callback returns false is still kept: 1000 to 1010 by 2 makes 6
  // points.
  const auto pts = spectrum::sweep({1000, 1100, 2}, [](const Point& p) { return p.mhz < 1010; });
  ASSERT_EQ(pts.size(), 6u);
  EXPECT_DOUBLE_EQ(pts.back().mhz, 1010);
}

}  // namespace
