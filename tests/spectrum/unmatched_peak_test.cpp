// A peak the demodulator cannot capture still gets its row, where the sweep saw it.
#include <gtest/gtest.h>

#include "band.h"
#include "spectrum/blindscan.h"

namespace {

TEST_F(Band, APeakWithNoCarrierBehindItKeepsThePeaksFrequency) {
  start({});  // nothing to capture anywhere
  // A sweep that saw a 10 MHz wide bump at 1300 MHz (a spur, say).
  std::vector<spectrum::Point> pts;
  for (double mhz = 1250; mhz <= 1350; mhz += 2) {
    spectrum::Point p;
    p.mhz = mhz;
    p.pll_lock = true;
    p.power_db = 2 + (std::abs(mhz - 1300) <= 5 ? 10 : 0);
    pts.push_back(p);
  }
  const auto found = spectrum::blind_scan(pts);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].locked);
  EXPECT_NEAR(found[0].mhz, 1300, 1);
  EXPECT_EQ(spectrum::found_row(found[0]).rfind("1300.000,", 0), 0u) << spectrum::found_row(found[0]);
}

}  // namespace
