// The power the simulated AGCs see: carrier shapes on the floor, and the two
// AGC readings the tool turns into relative power.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim/power.h"
#include "sim/slave.h"

namespace {

using sim::power::shape;

TEST(Power, RaisedCosineShape) {
  const double sr = 20e6;
  struct Case { double df_hz; double want; };
  const Case cases[] = {
      {0, 1.0}, {6.4e6, 1.0},            // flat over 0.65 SR
      {10e6, 0.5},                       // half power (-3 dB) at SR/2
      {-10e6, 0.5},                      // symmetric
      {8e6, 0.5 * (1 + std::cos(std::numbers::pi * 1.5 / 7))},  // a cosine, not its square
      {13.5e6, 0.0}, {20e6, 0.0},        // nothing past 0.675 SR
  };
  for (const auto& c : cases) EXPECT_NEAR(shape(c.df_hz, sr), c.want, 0.002) << c.df_hz;
  // The skirt is odd about its half-power point.
  for (double x = 0; x < 3.5e6; x += 0.7e6) EXPECT_NEAR(shape(10e6 - x, sr) + shape(10e6 + x, sr), 1.0, 1e-12) << x;
  // Falling all the way down the skirt.
  for (double f = 6.6e6; f < 13.5e6; f += 0.5e6) EXPECT_LT(shape(f, sr), shape(f - 0.2e6, sr)) << f;
}

TEST(Power, DensityIsTheFloorPlusEachCarrierAtItsLevel) {
  // 10 dB Es/N0, the level given apart at 3 dB for the second.
  const std::vector<sim::Transponder> band{{1200, 20, 3, 4, 10}, {1300, 10, 1, 2, 9, 3}};
  EXPECT_DOUBLE_EQ(sim::power::psd(band, 1100e6), 1.0);
  EXPECT_NEAR(sim::power::psd(band, 1200e6), 11.0, 1e-9);
  EXPECT_NEAR(sim::power::psd(band, 1300e6), 1 + std::pow(10, 0.3), 1e-9);
  EXPECT_NEAR(sim::power::psd(band, 1210e6), 1 + 10 * 0.5, 1e-9);
}

TEST(Power, TheMeanIsThatOfManySamples) {
  const std::vector<sim::Transponder> band{{1200, 20, 3, 4, 10}, {1222, 5, 1, 2, 6, 9}};
  struct Case { double centre_mhz, half_mhz; };
  const Case cases[] = {{1200, 13.5}, {1210, 1.35}, {1211.3, 0.7}, {1218, 18}, {1190, 30}, {1300, 5}};
  for (const auto& c : cases) {
    double sum = 0;
    constexpr int n = 20000;
    for (int i = 0; i < n; ++i)
      sum += sim::power::psd(band, (c.centre_mhz - c.half_mhz + (i + 0.5) * 2 * c.half_mhz / n) * 1e6);
    EXPECT_NEAR(sim::power::mean_psd(band, c.centre_mhz * 1e6, c.half_mhz * 1e6), sum / n, 1e-4) << c.centre_mhz;
  }
  EXPECT_DOUBLE_EQ(sim::power::mean_psd(band, 1200e6, 0), 11.0) << "no width: the density at the point";
}

TEST(Power, AgcReadingsFollowThePowerInTheirFilters) {
  const std::vector<sim::Transponder> one{{1500, 20, 3, 4, 10}};
  // The bare floor: 50000 and 20.
  EXPECT_NEAR(sim::power::agc2i({}, 1500e6, 20e6), 50000, 1);
  EXPECT_EQ(sim::power::agc1i({}, 1500e6, true), 20);
  // The carrier fills the demodulator's filter at its own rate: 13 MHz flat
  // plus two skirts of 7 MHz at half the level, over 27 MHz: all its power,
  // 20 MHz at the full level.
  const double p2 = 1 + 10 * 20.0 / 27;
  EXPECT_NEAR(sim::power::agc2i(one, 1500e6, 20e6), 50000 / std::sqrt(p2), 60);
  // The same power over the tuner's 36 MHz: 20 - 4 * 8.17 dB.
  EXPECT_EQ(sim::power::agc1i(one, 1500e6, true), -13);
  // A narrow filter on the flat top sees the full level.
  EXPECT_NEAR(sim::power::agc2i(one, 1500e6, 2e6), 50000 / std::sqrt(11.0), 5);
  // Beside the carrier only the floor; an unlocked tuner passes nothing.
  EXPECT_NEAR(sim::power::agc2i(one, 1530e6, 2e6), 50000, 1);
  EXPECT_EQ(sim::power::agc1i(one, 1500e6, false), 127);
  // A strong wide carrier drives AGC2 down to its limit.
  EXPECT_EQ(sim::power::agc2i({{1500, 30, 3, 4, 90}}, 1500e6, 30e6), 256);
  EXPECT_EQ(sim::power::agc1i({{1500, 30, 3, 4, 90}}, 1500e6, true), -128);
}

}  // namespace
