// The blind scan against the simulated module: the default band, and seeded
// random bands of non-overlapping carriers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "band.h"
#include "bands.h"
#include "sim/power.h"
#include "spectrum/blindscan.h"
#include "stv0299/stv0299.h"

namespace {

using spectrum::Found;

using bands::match;

struct BlindScan : Band {
  std::vector<Found> scan() {
    const auto pts = spectrum::sweep(spectrum::Range{});
    return spectrum::blind_scan(pts);
  }
};

TEST_F(BlindScan, FindsEveryTransponderOfTheDefaultBand) {
  const auto band = sim::default_transponders();
  start(band);
  data[s0299::PR] = 0x04;  // 3/4 only: the scan enables every rate, then puts this back
  wr_pr();
  const auto found = scan();
  EXPECT_EQ(found.size(), 4u);
  for (const auto& t : band) {
    SCOPED_TRACE(t.mhz);
    const Found* f = match(found, t);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(f->snr_db, t.esn0_db, 0.5);
    EXPECT_GT(f->lock_ms, 0);
    EXPECT_LT(f->lock_ms, 200);
  }
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_LT(found[i - 1].mhz, found[i].mhz) << "lowest first";
  EXPECT_EQ(data[s0299::PR], 0x04) << "the code-rate enables as they were";
  EXPECT_EQ(module().demod_regs()[s0299::PR], 0x04) << "and in the demodulator too";
}

TEST_F(BlindScan, APeakThatNeverLocksIsListedWithoutCodeRate) {
  // Found by its power, but far below any code rate's threshold.
  start({{1200, 10, 3, 4, 1.0, 8}});
  data[s0299::PR] = 0x1F;
  const auto pts = spectrum::sweep({1150, 1250, 2});
  const auto found = spectrum::blind_scan(pts);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].locked);
  EXPECT_NEAR(found[0].mhz, 1200, 0.1) << "the carrier was captured, only not decoded";
  EXPECT_NEAR(found[0].sr_msps, 10, 0.05);
  const std::string row = spectrum::found_row(found[0]);
  EXPECT_EQ(row.substr(row.size() - 5), ",,,0,") << row;
}

TEST_F(BlindScan, StopsWhenAskedTo) {
  start(sim::default_transponders());
  const auto pts = spectrum::sweep(spectrum::Range{});
  int asked = 0;
  const auto found = spectrum::blind_scan(pts, [&] { return ++asked < 3; });
  EXPECT_TRUE(found.empty()) << "the first peak's tries were cut short";
  // Stopped at the last question of a whole scan: the last peak is left out.
  int questions = 0;
  ASSERT_EQ(spectrum::blind_scan(pts, [&] { return ++questions > 0; }).size(), 4u);
  asked = 0;
  const auto most = spectrum::blind_scan(pts, [&] { return ++asked < questions; });
  ASSERT_EQ(most.size(), 3u);
  EXPECT_NEAR(most[2].mhz, 1750, 0.1);
  EXPECT_TRUE(most[2].locked);
  EXPECT_EQ(data[s0299::PR], 0x1F);
}

TEST_F(BlindScan, FindsAlmostEveryCarrierOfRandomBandsAndInventsNone) {
  int carriers = 0, hits = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const auto band = bands::random_band(seed, seed % 3 == 1);
    start(band, seed);
    const auto found = scan();
    for (const auto& t : band) {
      ++carriers;
      if (match(found, t)) ++hits;
      else std::printf("seed %u: missed %.3f MHz %.3f MS/s\n", seed, t.mhz, t.msps);
    }
    for (const auto& f : found) EXPECT_FALSE(bands::invented(f, band)) << "seed " << seed << ": " << spectrum::found_row(f);
  }
  EXPECT_GE(hits, 0.95 * carriers) << hits << " of " << carriers;
  std::printf("found %d of %d carriers\n", hits, carriers);
}

// Narrow carriers close together, and a weak one beside a strong one: the
// coarse sweep's filter merges them, the fine look parts them.
TEST_F(BlindScan, PartsCarriersTheCoarseSweepMerges) {
  struct Case {
    const char* what;
    std::vector<sim::Transponder> band;
  };
  const Case cases[] = {
      {"two 2 MS/s 5 MHz apart", {{1500, 2, 3, 4, 8}, {1505, 2, 1, 2, 6}}},
      {"2 MS/s 1.3 SR apart", {{1500, 2, 3, 4, 9}, {1502.6, 2, 2, 3, 8}}},
      {"3 MS/s 1.3 SR apart", {{1400, 3, 7, 8, 10}, {1403.9, 3, 1, 2, 7}}},
      {"2.5 MS/s 1.2 SR apart", {{1600, 2.5, 5, 6, 9}, {1603, 2.5, 3, 4, 8}}},
      {"5 dB 1.3 SR beside 20 dB", {{1500, 2, 3, 4, 10, 20}, {1502.6, 2, 1, 2, 7, 5}}},
      {"5 dB 1.3 SR below 20 dB", {{1200, 3, 2, 3, 8, 5}, {1203.9, 3, 3, 4, 12, 20}}},
      {"2 MS/s 0.3 MHz beside 40 MS/s", {{1300, 40, 3, 4, 9}, {1327.65, 2, 1, 2, 7, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.band);
    const auto found = scan();
    for (const auto& t : c.band) EXPECT_NE(match(found, t), nullptr) << t.mhz;
    EXPECT_EQ(found.size(), c.band.size());
    bands::Score score;
    score.add(c.band, found);
    EXPECT_EQ(score.invented, 0);
  }
}

// A narrow carrier the sweep's first or last point cuts, its centre inside,
// on or just outside the range: its rate is only bounded below by what the
// sweep shows, and every rate above is tried until one locks.
TEST_F(BlindScan, FindsANarrowCarrierCutByEitherEndOfTheSweep) {
  struct Case { double msps, lo, hi; };
  const Case cases[] = {
      {2, 1499.6, 1619.6}, {2, 1380.4, 1500.4}, {2, 1500.8, 1620.8}, {2, 1379.2, 1499.2},
      {3, 1500.0, 1620.0}, {3, 1380.0, 1500.0}, {5, 1501.0, 1621.0}, {5, 1379.0, 1499.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.msps) + " MS/s, sweep " + std::to_string(c.lo) + " to " + std::to_string(c.hi));
    const std::vector<sim::Transponder> band{{1500, c.msps, 3, 4, 9}};
    start(band);
    const auto found = spectrum::blind_scan(spectrum::sweep({c.lo, c.hi, 2}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(match(found, band[0]), nullptr) << spectrum::found_row(found[0]);
  }
}

// Packed bands, a stretch of each so that the case stays cheap: every
// carrier found, nothing invented.
TEST_F(BlindScan, FindsTheCarriersOfPackedBands) {
  bands::Score score;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    for (const auto& band : {bands::packed_band(seed, 2, 45, 1200, 1500), bands::packed_band(seed, 2, 4, 1200, 1250)}) {
      start(band, seed);
      const auto pts = spectrum::sweep(spectrum::Range{1190, 1510, 2});
      score.add(band, spectrum::blind_scan(pts));
    }
  }
  EXPECT_GE(score.found, 0.99 * score.present) << score.found << " of " << score.present << "; missed "
                                               << (score.missed.empty() ? "" : score.missed.front());
  EXPECT_EQ(score.invented, 0);
  std::printf("found %d of %d carriers\n", score.found, score.present);
}

// The picture's trace: closer looks in place of the sweep's points where
// they looked, the finest where two overlap.
TEST(WithLooks, CloserLooksReplaceTheSweepWhereTheyLooked) {
  auto points = [](double from, double to, double step, double db) {
    std::vector<spectrum::Point> out;
    for (double f = from; f <= to + 1e-9; f += step) {
      spectrum::Point p;
      p.mhz = f;
      p.power_db = db;
      p.pll_lock = true;
      out.push_back(p);
    }
    return out;
  };
  const auto trace = spectrum::with_looks(points(1000, 1020, 2, 1),
                                          {points(1004.5, 1012.5, 0.5, 2), points(1007, 1009, 0.25, 3)});
  std::vector<double> mhz;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    mhz.push_back(trace[i].mhz);
    if (i > 0) {
      EXPECT_LT(trace[i - 1].mhz, trace[i].mhz) << "in frequency order, nothing twice";
    }
    const double f = trace[i].mhz;
    const double want = f >= 1007 && f <= 1009 ? 3 : f >= 1004.5 && f <= 1012.5 ? 2 : 1;
    EXPECT_EQ(trace[i].power_db, want) << f;
  }
  // 1000..1004 and 1014..1020 by 2, 1004.5..1006.5 and 1009.5..1012.5 by
  // 0.5, 1007..1009 by 0.25.
  EXPECT_EQ(trace.size(), 3u + 4u + 5u + 7u + 9u);
}

}  // namespace
