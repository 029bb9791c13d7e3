// The blind scan against the simulated module: the default band, and seeded
// random bands of non-overlapping carriers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "band.h"
#include "sim/power.h"
#include "spectrum/blindscan.h"
#include "stv0299/stv0299.h"

namespace {

using spectrum::Found;

std::string rate_text(const sim::Transponder& t) {
  return std::to_string(t.cr_num) + "/" + std::to_string(t.cr_den);
}

// The found row that is this transponder: frequency within 0.1 MHz, symbol
// rate within 0.5 %, its code rate.
const Found* match(const std::vector<Found>& found, const sim::Transponder& t) {
  for (const auto& f : found)
    if (f.locked && std::abs(f.mhz - t.mhz) <= 0.1 && std::abs(f.sr_msps / t.msps - 1) <= 0.005 &&
        f.cr == rate_text(t))
      return &f;
  return nullptr;
}

// A row that lies on no carrier's spectrum at all.
bool invented(const Found& f, const std::vector<sim::Transponder>& band) {
  return std::none_of(band.begin(), band.end(), [&](const sim::Transponder& t) {
    return std::abs(f.mhz - t.mhz) <= sim::power::demod_half_width * t.msps;
  });
}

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

// A band of n non-overlapping carriers of 2..45 MS/s, 4 dB or more above the
// floor, decodable at their code rates; with `edges` one sits at each end of
// the range, half its spectrum outside.
std::vector<sim::Transponder> random_band(uint32_t seed, bool edges) {
  std::mt19937 rng(seed);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  constexpr std::pair<int, int> rates[] = {{1, 2}, {2, 3}, {3, 4}, {5, 6}, {7, 8}};
  const int n = std::uniform_int_distribution<int>(5, 10)(rng);
  std::vector<sim::Transponder> band;
  auto fits = [&](double f, double sr) {
    for (const auto& t : band)
      if (std::abs(f - t.mhz) < sim::power::demod_half_width * (sr + t.msps)) return false;
    return true;
  };
  auto add = [&](double f, double sr) {
    const auto [num, den] = rates[std::uniform_int_distribution<int>(0, 4)(rng)];
    sim::Transponder t{f, sr, num, den, uniform(7, 14)};
    if (rng() % 2) t.level = uniform(4, 12);  // the level apart from the Es/N0
    band.push_back(t);
  };
  if (edges) {
    add(uniform(950, 952), uniform(2, 45));
    add(uniform(2148, 2150), uniform(2, 45));
  }
  while (static_cast<int>(band.size()) < n) {
    const double sr = std::exp(uniform(std::log(2.0), std::log(45.0)));
    const double f = uniform(950 + sr, 2150 - sr);
    if (fits(f, sr)) add(std::round(f * 1000) / 1000, std::round(sr * 1000) / 1000);
  }
  return band;
}

TEST_F(BlindScan, FindsAlmostEveryCarrierOfRandomBandsAndInventsNone) {
  int carriers = 0, hits = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const auto band = random_band(seed, seed % 3 == 1);
    start(band, seed);
    const auto found = scan();
    for (const auto& t : band) {
      ++carriers;
      if (match(found, t)) ++hits;
      else std::printf("seed %u: missed %.3f MHz %.3f MS/s\n", seed, t.mhz, t.msps);
    }
    for (const auto& f : found) EXPECT_FALSE(invented(f, band)) << "seed " << seed << ": " << spectrum::found_row(f);
  }
  EXPECT_GE(hits, 0.95 * carriers) << hits << " of " << carriers;
  std::printf("found %d of %d carriers\n", hits, carriers);
}

}  // namespace
