// Leaving the spectrum screen with Esc puts the tuner's rows back as they were.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "menu_rig.h"
#include "charts/plot.h"
#include "charts/spectrum_chart.h"
#include "menus/spectrum_screen.h"
#include "platform/screen/graphics.h"
#include "support/screen.h"

using namespace keys;

namespace {

// On direct tuning (row 0) and on a channel of the table: the sweep tunes
// through row 0, so only row 0 needs putting back.
class SpectrumScreenEsc : public ::testing::TestWithParam<int> {};

TEST_P(SpectrumScreenEsc, RestoresRowZeroAndLeavesTheChannelRowsAlone) {
  const int row = GetParam();
  MenuRig rig;
  if (row == 0) pll5659.direct(1500.25e6);
  else pll5659.ch_no(row);
  const double row0 = pll5659.dbs_ch[0].rx_f;
  const double row1 = pll5659.dbs_ch[1].rx_f;
  ASSERT_NE(row0, row1);
  rig.then([] {}, esc);  // at the list of transponders found
  spectrum_screen();
  EXPECT_EQ(pll5659.ch_idx, row);
  EXPECT_DOUBLE_EQ(pll5659.dbs_ch[0].rx_f, row0);
  EXPECT_DOUBLE_EQ(pll5659.dbs_ch[1].rx_f, row1);
}

INSTANTIATE_TEST_SUITE_P(Rows, SpectrumScreenEsc, ::testing::Values(0, 1));

// The redrawn chart beside the list of transponders: one connected curve,
// every column's yellow run meeting its neighbour's, up the carriers' steep
// edges too; under it the marked transponder.
TEST(SpectrumScreenChart, TheCurveIsOneConnectedLine) {
  MenuRig rig(Synth::sp5659, sim::make_signal(sim::default_transponders(), 1));
  int columns = 0;
  rig.then([&] {
    const charts::Rect a = charts::kSpectrumArea;
    int prev_lo = -1, prev_hi = -1;
    for (int x = a.left; x <= a.right; ++x) {
      int lo = -1, hi = -1;
      bool marker = false;  // a transponder's dotted line drawn over the curve
      for (int y = a.top; y <= a.bottom; ++y) {
        const int c = platform::pixel(x, y);
        marker = marker || c == charts::colour::light_green || c == charts::colour::light_red ||
                 c == charts::colour::white;
        if (c == charts::colour::yellow) {
          if (lo < 0) lo = y;
          hi = y;
        }
      }
      if (lo < 0) continue;
      ++columns;
      if (marker) {
        prev_lo = prev_hi = -1;
        continue;
      }
      if (prev_lo >= 0) {
        EXPECT_TRUE(lo <= prev_hi + 1 && hi >= prev_lo - 1) << "a gap in the curve at column " << x;
      }
      prev_lo = lo, prev_hi = hi;
    }
    // Under the chart: which transponder is marked (the lowest of the band)
    // and what Enter does, not a copy of its row in the list below.
    EXPECT_TRUE(screen::text_at(8, a.bottom + 26, "transponder 1 of 4: Enter tunes to 1000.", 15, 0));
    EXPECT_TRUE(screen::text_at(16, a.bottom + 42, "> 1000.", 15, 0)) << "its row in the list";
  }, esc);
  spectrum_screen();
  EXPECT_GT(columns, 400) << "the curve spans the chart";
}

// The list of transponders found, read back row by row after Right has
// marked the second: every carrier of the band in its own row, lowest
// first, the marked one in white behind ">", the others in the colour of
// their lock and nothing after the last.
TEST(SpectrumScreenList, EveryTransponderHasItsRowAndTheMarkedOneIsFlagged) {
  MenuRig rig(Synth::sp5659, sim::make_signal(sim::default_transponders(), 1));
  rig.then([] {}, right);
  rig.then([] {
    const int top = charts::kSpectrumArea.bottom + 42;
    struct Row { int colour; const char* pattern; };
    const Row rows[] = {
        {charts::colour::light_green, R"(  1000\.\d{3} MHz  27\.\d{3} MS/s  3/4  \d+\.\d dB)"},
        {charts::colour::white, R"(> 1500\.\d{3} MHz  21\.\d{3} MS/s  3/4  \d+\.\d dB)"},
        {charts::colour::light_green, R"(  1750\.\d{3} MHz  \d\.\d{3} MS/s  1/2  \d+\.\d dB)"},
        {charts::colour::light_green, R"(  2000\.\d{3} MHz  21\.\d{3} MS/s  7/8  \d+\.\d dB)"},
    };
    for (int i = 0; i < 4; ++i) {
      const std::string got = screen::read_text(16, top + 10 * i, 48, rows[i].colour, 0);
      EXPECT_TRUE(std::regex_match(got, std::regex(std::string(rows[i].pattern) + " *"))) << "row " << i << ": \"" << got << "\"";
    }
    EXPECT_TRUE(screen::rect_is(0, top + 40, platform::kScreenWidth - 1, top + 47, 0)) << "a row after the last";
  }, esc);
  spectrum_screen();
}

}  // namespace
