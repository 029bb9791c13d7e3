// Leaving the spectrum screen with Esc puts the tuner's rows back as they were.
#include <gtest/gtest.h>

#include "menu_rig.h"
#include "menus/spectrum_screen.h"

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

}  // namespace
