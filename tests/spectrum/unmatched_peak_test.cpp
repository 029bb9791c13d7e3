// A peak the demodulator cannot capture still gets its row, where the sweep saw it.
#include <gtest/gtest.h>

#include "band.h"
#include "spectrum/blindscan.h"

namespace {

TEST_F(Band, APeakNoRateCapturesKeepsThePeaksFrequency) {
  // Wider than any symbol rate the demodulator can be set to.
  start({{1300, 60, 3, 4, 12.0}});
  const auto found = spectrum::blind_scan(spectrum::sweep({1200, 1400, 2}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].locked);
  EXPECT_NEAR(found[0].mhz, 1300, 2) << spectrum::found_row(found[0]);
}

}  // namespace
