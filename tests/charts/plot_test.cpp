// The plotting layer: round ticks, value-to-pixel mapping with clamping and
// log scales, and what the drawing calls leave on the surface.
#include <gtest/gtest.h>

#include <cmath>

#include "charts/histogram_chart.h"
#include "charts/plot.h"
#include "charts/trend_chart.h"
#include "charts/spectrum_chart.h"
#include "platform/screen/graphics.h"
#include "support/screen.h"

namespace {

using charts::Panel;

TEST(Ticks, LinearStepsAreOneTwoOrFiveTimesAPowerOfTen) {
  struct Case { double lo, hi; int max; std::vector<double> want; };
  // From -37 to -33 a step of 1 would need five ticks where three are allowed, so the step becomes
  // 2 and its multiples inside the range are -36 and -34. A range of no width, 3 to 3, has no
  // ticks.
  const Case cases[] = {
      {0, 600, 7, {0, 100, 200, 300, 400, 500, 600}},
      {8.8, 9.2, 5, {8.8, 8.9, 9.0, 9.1, 9.2}},
      {8.6, 9.4, 5, {8.6, 8.8, 9.0, 9.2, 9.4}},  // a span a rounding error above 0.8
      {-37, -33, 3, {-36, -34}},
      {0, 86400, 10, {0, 10000, 20000, 30000, 40000, 50000, 60000, 70000, 80000}},
      {3, 3, 5, {}},
  };
  for (const auto& c : cases) {
    const auto got = charts::linear_ticks(c.lo, c.hi, c.max);
    ASSERT_EQ(got.size(), c.want.size()) << c.lo << ".." << c.hi;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9) << c.lo << ".." << c.hi;
  }
}

TEST(Ticks, FarFromZeroTheyStayFewAndInRange) {
  // 1e18 s: a step of 50 is below the doubles' spacing there.
  const auto got = charts::linear_ticks(1e18, 1e18 + 256, 5);
  // Doubles near 1e18 are 128 apart, so adding 50 gives back the same number and a loop that
  // advances by the step would never end. The bounds below leave 256 of slack at both ends for
  // rounding.
  EXPECT_LE(got.size(), 20u);
  for (double v : got) {
    EXPECT_GE(v, 1e18 - 256);
    EXPECT_LE(v, 1e18 + 512);
  }
}

TEST(Ticks, LogTicksAreDecadesThinnedToFit) {
  EXPECT_EQ(charts::log_ticks(1e-4, 1e-1, 8), (std::vector<double>{1e-4, 1e-3, 1e-2, 1e-1}));
  const auto thin = charts::log_ticks(1e-9, 1, 4);
  // From 1e-9 to 1 there are ten decades for four ticks, so every third one is kept: 1e-9, 1e-6,
  // 1e-3 and 1.
  ASSERT_EQ(thin.size(), 4u);
  EXPECT_DOUBLE_EQ(thin[1] / thin[0], 1000.0);
  EXPECT_TRUE(charts::log_ticks(0, 1, 4).empty()) << "no decades below zero";
}

TEST(Ticks, LabelsUseTheDecimalsOfTheStep) {
  EXPECT_EQ(charts::tick_text(9.0, 0.1, false), "9.0");
  EXPECT_EQ(charts::tick_text(-35, 2, false), "-35");
  EXPECT_EQ(charts::tick_text(0.25, 0.05, false), "0.25");
  EXPECT_EQ(charts::tick_text(1e-3, 0, true), "1e-3");
  EXPECT_EQ(charts::tick_text(100, 0, true), "100");
}

TEST(Ticks, RoundRangeHoldsTheValuesAndGivesAFlatRangeASpan) {
  auto [lo, hi] = charts::round_range(8.83, 9.17);
  EXPECT_LE(lo, 8.83);
  EXPECT_GE(hi, 9.17);
  // std::remainder measures to the nearest multiple, so a bound a rounding error below 8.8 gives
  // almost 0, where fmod would give almost 0.1.
  EXPECT_NEAR(std::remainder(lo, 0.1), 0, 1e-9);
  auto [flo, fhi] = charts::round_range(9, 9);
  EXPECT_LT(flo, 9);
  EXPECT_GT(fhi, 9);
}

TEST(Panel, ValuesMapToPixelsAndClampAtTheEdges) {
  // The rectangle includes its right and bottom edges, so ten units cover 99 pixels: 5 falls on
  // 149.5 and rounds to 150. On the log axis 1e-4 is two of the four decades up, 49.5 pixels.
  const Panel p({100, 50, 199, 149}, {0, 10, false, "t [s]"}, {1e-6, 1e-2, true, "BER"});
  EXPECT_EQ(p.x_px(0), 100);
  EXPECT_EQ(p.x_px(10), 199);
  EXPECT_EQ(p.x_px(5), 150);
  EXPECT_EQ(p.x_px(-3), 100);
  EXPECT_EQ(p.x_px(99), 199);
  EXPECT_EQ(p.y_px(1e-2), 50);
  EXPECT_EQ(p.y_px(1e-6), 149);
  EXPECT_EQ(p.y_px(1e-4), 99) << "the middle decade half way (49.5 rounds up from the floor)";
  EXPECT_EQ(p.y_px(0), 149) << "zero on a log axis sits on the floor";
}

TEST(Drawing, PolylineJoinsPointsAndNaNBreaksIt) {
  charts::begin(charts::colour::black);
  // With 0 to 99 on 100 pixels a value is its own column, and its row is 99 minus the value: the
  // points at 0 lie on row 99, those at 99 on row 0, and the band from 10 to 20 on rows 89 to 79.
  const Panel p({0, 0, 99, 99}, {0, 99, false, ""}, {0, 99, false, ""});
  p.polyline({{0, 0}, {10, 0}, {20, NAN}, {30, 99}, {40, 99}}, charts::colour::yellow);
  for (int x = 0; x <= 10; ++x) EXPECT_EQ(platform::pixel(x, 99), charts::colour::yellow) << x;
  EXPECT_EQ(platform::pixel(20, 99), charts::colour::black) << "no line into the gap";
  EXPECT_EQ(platform::pixel(35, 0), charts::colour::yellow);
  p.column_band(60, 10, 20, charts::colour::light_red);
  for (int y = 79; y <= 89; ++y) EXPECT_EQ(platform::pixel(60, y), charts::colour::light_red) << y;
  EXPECT_EQ(platform::pixel(60, 78), charts::colour::black);
  EXPECT_EQ(platform::pixel(61, 85), charts::colour::black);
}

TEST(Drawing, LineCoversBothEndsAndEveryColumnBetween) {
  charts::begin(charts::colour::black);
  charts::line(10, 10, 50, 30, charts::colour::white);
  EXPECT_EQ(platform::pixel(10, 10), charts::colour::white);
  EXPECT_EQ(platform::pixel(50, 30), charts::colour::white);
  // The line crosses 40 columns but 20 rows, so it needs one pixel in a column; none would be a
  // gap, and two a thickened step.
  for (int x = 10; x <= 50; ++x) {
    int hits = 0;
    for (int y = 0; y < 60; ++y) hits += platform::pixel(x, y) == charts::colour::white;
    EXPECT_EQ(hits, 1) << "column " << x;
  }
}

TEST(Drawing, TheSpectrumCurveJoinsItsPointsAndStartsAfterAGap) {
  charts::begin(charts::colour::black);
  const Panel p = charts::spectrum_panel(950, 2150, 0, 20);
  charts::spectrum_segment(p, {NAN, NAN}, {1000, 5});  // the first point, or one after a failed one
  EXPECT_EQ(platform::pixel(p.x_px(1000), p.y_px(5)), charts::colour::yellow);
  charts::spectrum_segment(p, {1000, 5}, {1100, 15});
  // Every column between the two points has the curve in it.
  for (int x = p.x_px(1000); x <= p.x_px(1100); ++x) {
    int hits = 0;
    for (int y = p.y_px(15); y <= p.y_px(5); ++y) hits += platform::pixel(x, y) == charts::colour::yellow;
    // At least one, not exactly one: where the curve climbs more than a row per column, a column
    // holds several pixels.
    EXPECT_GE(hits, 1) << "column " << x;
  }
  charts::spectrum_segment(p, {1100, 15}, {1200, NAN});  // a failed point draws nothing
  EXPECT_EQ(platform::pixel(p.x_px(1150), p.y_px(15)), charts::colour::black);
}

// A tick is four pixels long, one pixel clear of the frame, with a row of
// pixels between its end and the labels.
TEST(Drawing, TicksAreFourPixelsOutsideTheFrame) {
  charts::begin(charts::colour::black);
  const Panel p({100, 50, 199, 149}, {0, 10, false, ""}, {0, 10, false, ""});
  p.x_ticks(false, charts::colour::white, -1);
  p.y_ticks(charts::colour::white, -1);
  for (double v : {0.0, 10.0}) {
    const int x = p.x_px(v), y = p.y_px(v);
    EXPECT_TRUE(screen::rect_is(x, 151, x, 154, charts::colour::white)) << "the x tick at " << v;
    EXPECT_EQ(platform::pixel(x, 150), charts::colour::black) << "clear of the frame, at " << v;
    EXPECT_EQ(platform::pixel(x, 155), charts::colour::black) << "no longer, at " << v;
    EXPECT_TRUE(screen::rect_is(95, y, 98, y, charts::colour::white)) << "the y tick at " << v;
    EXPECT_EQ(platform::pixel(99, y), charts::colour::black) << "clear of the frame, at " << v;
    EXPECT_EQ(platform::pixel(94, y), charts::colour::black) << "no longer, at " << v;
  }
  EXPECT_TRUE(screen::rect_is(101, 151, 198, 154, charts::colour::black)) << "only at the ticks";
}

}  // namespace

// A stretch of passes without SNR (the carrier off, a device failure) is a
// gap in the SNR line, however many columns it spans: no line is drawn over
// a time nothing was measured.
TEST(TrendChart, NoSnrLineAcrossColumnsWithoutSnr) {
  charts::TrendColumns data(0, 56);  // 10 columns a second
  for (int i = 0; i <= 5600; ++i) {
    const double t = i * 0.01;
    const bool off = t >= 20 && t < 30;
    data.add({t, off ? NAN : 9.0 + 0.1 * std::sin(t), off ? NAN : 2e-3,
              NAN, off ? charts::State::NoCarrier : charts::State::Locked});
  }
  charts::draw_trend(data, {"gap", "", std::nullopt});
  auto yellow_in = [](int x) {
    int n = 0;
    for (int y = 0; y < platform::kScreenHeight; ++y) n += platform::pixel(x, y) == charts::colour::yellow;
    return n;
  };
  int left = 0;  // the first column of the panels: the first with the SNR drawn
  while (left < platform::kScreenWidth && yellow_in(left) == 0) ++left;
  ASSERT_LT(left, platform::kScreenWidth);
  EXPECT_GT(yellow_in(left + data.column_of(10)), 0) << "the SNR before the gap";
  EXPECT_GT(yellow_in(left + data.column_of(40)), 0) << "the SNR after it";
  for (double t = 20.5; t < 29.5; t += 0.5)
    EXPECT_EQ(yellow_in(left + data.column_of(t)), 0) << "an SNR line at " << t << " s, in the gap";
}

TEST(TrendColumns, TimesWhoseSpanADoubleCannotHoldLandInTheFirstColumn) {
  // 1e17 + 1 is 1e17 again: a span of zero gives 0 / 0.
  charts::TrendColumns one_row(1e17, 1e17);
  EXPECT_EQ(one_row.column_of(1e17), 0);
  charts::TrendColumns wide(-1e308, 1e308);  // the span itself overflows
  EXPECT_EQ(wide.column_of(0), 0);
  EXPECT_EQ(wide.column_of(NAN), 0);
  charts::TrendSample s;
  s.t_s = 1e308;
  s.state = charts::State::Locked;
  wide.add(s);
  EXPECT_EQ(wide.columns()[0].state, charts::State::Locked);
  // An ordinary span still spreads over every column.
  charts::TrendColumns minute(0, 60);
  EXPECT_EQ(minute.column_of(30), charts::kTrendColumns / 2);
  EXPECT_EQ(minute.column_of(60), charts::kTrendColumns - 1);
}

// The BER panel's scale holds the lowest rate seen as well as the highest:
// its decades run from the one below the lowest to the one above the highest.
TEST(TrendChart, TheBerScaleSpansTheLowestAndTheHighestRateSeen) {
  charts::TrendColumns data(0, 60);
  for (int i = 0; i <= 600; ++i) {
    const double t = i * 0.1;
    data.add({t, 9.0, std::pow(10.0, -7 + 4 * t / 60), NAN, charts::State::Locked});  // 1e-7 to 1e-3
  }
  charts::draw_trend(data, {"rates", "", std::nullopt});
  for (const char* end : {"1e-7", "1e-3"})
    EXPECT_TRUE(screen::find_text(end, charts::colour::light_grey, charts::colour::black).has_value())
        << "no tick label " << end;
}

// The lock-time picture starts from a clear surface: in a qualification run
// the pictures of the items before it were drawn on the same one.
TEST(HistogramChart, StartsFromAClearSurface) {
  charts::begin(charts::colour::white);  // what an earlier picture left
  charts::Histogram h;
  h.title = "lock time";
  h.x_label = "lock time [ms]";
  h.lo = 200;
  h.bin_width = 10;
  h.counts = {5, 0, 2};
  charts::draw_histogram(h);
  EXPECT_TRUE(screen::rect_is(0, 16, 60, 30, charts::colour::black)) << "left of the panel, under the title";
  EXPECT_TRUE(screen::rect_is(600, 440, 639, 479, charts::colour::black)) << "the bottom right corner";
}
