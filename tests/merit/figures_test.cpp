// The QEF thresholds, the link margin and the bound of a counted error rate.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "merit/figures.h"
#include "merit/threshold.h"

namespace {

// Worked for 3/4: 2 * 0.75 * 188/204 is 1.382, or 1.41 dB, and 5.5 + 1.41 gives 6.91. The table is
// rounded to two decimals, hence the tolerance of 0.005; the way back to Eb/N0 involves no rounded
// figure and is held to 1e-12.
TEST(Qef, EsN0ThresholdsAreTheEbN0FiguresWithTheRateAndTheBlockOverhead) {
  struct Case {
    const char* cr;
    double ebn0, esn0;
  };
  // Es/N0 to two decimals, worked by hand from 10·log10(2·R·188/204).
  const Case cases[] = {{"1/2", 4.5, 4.15}, {"2/3", 5.0, 5.89}, {"3/4", 5.5, 6.91}, {"5/6", 6.0, 7.86}, {"7/8", 6.4, 8.48}};
  for (const auto& c : cases) {
    const merit::CodeRate r = merit::parse_code_rate(c.cr);
    ASSERT_TRUE(merit::known(r)) << c.cr;
    EXPECT_EQ(merit::qef_ebn0_db(r), c.ebn0) << c.cr;
    EXPECT_NEAR(merit::qef_esn0_db(r), c.esn0, 0.005) << c.cr;
    EXPECT_NEAR(merit::ebn0_from_esn0_db(merit::qef_esn0_db(r), r), c.ebn0, 1e-12) << c.cr;
  }
  // 3/5 and 4/4 are well formed but not known rates; "3/44" and "1/2 " begin like a known one and
  // would slip through a comparison of the prefix alone.
  for (const char* bad : {"", "3/5", "4/4", "3/44", "1/2 "}) EXPECT_FALSE(merit::known(merit::parse_code_rate(bad))) << bad;
}

TEST(LinkMargin, IsTheSnrAboveTheRatesThresholdAndEmptyWithoutLockOrRate) {
  // The last argument is the lock flag: only 1 gives a margin here, while 0 and the placeholder -1
  // both give NaN, so a missing reading never looks like a margin of zero.
  EXPECT_NEAR(merit::link_margin_db(9.0, "3/4", 1), 9.0 - 6.906, 0.001);
  EXPECT_NEAR(merit::link_margin_db(4.0, "1/2", 1), 4.0 - 4.145, 0.001) << "below the threshold: negative";
  EXPECT_TRUE(std::isnan(merit::link_margin_db(9.0, "3/4", 0))) << "no frame lock";
  EXPECT_TRUE(std::isnan(merit::link_margin_db(9.0, "3/4", -1))) << "the lock flag a placeholder";
  EXPECT_TRUE(std::isnan(merit::link_margin_db(9.0, "", 1))) << "no code rate";
  EXPECT_TRUE(std::isnan(merit::link_margin_db(NAN, "3/4", 1))) << "no SNR";
}

TEST(QpskBer, FollowsTheChannelFormula) {
  // Here Eb/N0 is Es/N0 less 3 dB for QPSK's two bits a symbol, with no code rate or block
  // overhead, unlike ebn0_from_esn0_db.
  EXPECT_NEAR(merit::qpsk_ber(0.0), 0.5 * std::erfc(std::sqrt(0.5)), 1e-15);
  // Es/N0 9.6 dB is Eb/N0 6.6 dB, where QPSK gives about 1.2e-3... and 1e-5 at 12.6 dB.
  EXPECT_NEAR(merit::qpsk_ber(12.6) / 1e-5, 1.0, 0.1);
}

TEST(BerBound, IsThePoissonUpperLimitOfTheCount) {
  // With no error the limit is the mean m for which exp(-m) is 0.05, so m is 2.996, and over 1e6
  // bits the bound is 3.0e-6.
  EXPECT_NEAR(merit::ber_upper_bound(0, 1e6), -std::log(0.05) / 1e6, 1e-9) << "no error: 3.0 / bits";
  EXPECT_NEAR(merit::ber_upper_bound(1, 1.0), 4.744, 0.001);  // the table value for one event
  EXPECT_NEAR(merit::ber_upper_bound(99, 1.0), 116.6, 0.5);
  EXPECT_TRUE(std::isnan(merit::ber_upper_bound(3, 0)));
  // At the bound, a count this low or lower happens 5 % of the time.
  std::mt19937 rng(7);
  // With one bit the bound is the Poisson mean itself and can be drawn from directly. Over 20000
  // draws the 5 % share scatters by about 0.0015, so 0.01 leaves ample room.
  const double m = merit::ber_upper_bound(20, 1.0);
  std::poisson_distribution<long> draw(m);
  int low = 0;
  for (int i = 0; i < 20000; ++i) low += draw(rng) <= 20;
  EXPECT_NEAR(low / 20000.0, 0.05, 0.01);
}

TEST(BerPoint, AFewErrorsGiveABoundAndEnoughGiveTheRate) {
  // 150 errors are enough to state the plain rate, 150 / 1e6.
  const auto counted = merit::make_point(5.0, 150, 1e6, true);
  EXPECT_FALSE(counted.bounded);
  EXPECT_EQ(counted.ber, 1.5e-4);
  EXPECT_TRUE(counted.meets_qef());
  const auto bound = merit::make_point(5.0, 0, 1e5, true);
  EXPECT_TRUE(bound.bounded);
  EXPECT_NEAR(bound.ber, 3.0e-5, 1e-6);
  EXPECT_TRUE(bound.meets_qef());
  // 10 errors in 1e4 bits are already a rate of 1e-3, and the bound lies higher still.
  EXPECT_FALSE(merit::make_point(5.0, 10, 1e4, true).meets_qef()) << "a bound above the QEF rate decides nothing good";
  EXPECT_FALSE(merit::make_point(5.0, 0, 1e8, false).meets_qef()) << "without lock no point meets it";
  // A count ends at 100 errors or when the bits reach the budget, whichever comes first: 99 errors
  // go on at 1e6 bits and stop at 1e7.
  EXPECT_TRUE(merit::count_done(100, 1, 1e7));
  EXPECT_FALSE(merit::count_done(99, 1e6, 1e7));
  EXPECT_TRUE(merit::count_done(99, 1e7, 1e7));
  // The worst case that ends on the budget is 99 errors: about 116.6 / 1e7, or 1.2e-5, which still
  // passes.
  EXPECT_LT(merit::ber_upper_bound(99, 1e7), merit::kQefBer) << "the smallest budget still decides a point";
}

// A receiver whose BER is a known function of Es/N0: the search lands on the
// lowest point of the grid that meets the QEF rate.
TEST(ThresholdSearch, CoarseThenBisectionFindsTheLowestPassingPoint) {
  for (double truth : {4.15, 5.894, 6.906, 7.2, 8.476}) {
    int calls = 0;
    merit::SearchPlan plan;
    plan.start_db = 9.0;
    const auto result = merit::find_threshold(plan, [&](double db, std::string*) {
      ++calls;
      // The modelled BER equals the QEF rate at truth and falls by two decades a dB, so 0.5 dB
      // above it is a tenth of that rate. Every start at 9.0 therefore passes and the search has
      // to work downwards.
      const double ber = merit::kQefBer * std::pow(10.0, -2.0 * (db - truth));
      return std::optional(merit::make_point(db, std::lround(ber * 1e7), 1e7, true));
    });
    ASSERT_TRUE(result.threshold_db) << result.error;
    EXPECT_GE(*result.threshold_db, truth - 1e-9) << truth;
    EXPECT_LT(*result.threshold_db, truth + 0.051) << truth;
    // Stepping down by 0.05 dB from 9.0 to 4.15 would take about 97 points, so this limit holds
    // the search to coarse steps and bisection.
    EXPECT_LE(calls, 16) << truth;
    EXPECT_EQ(result.points.size(), static_cast<std::size_t>(calls));
  }
}

TEST(ThresholdSearch, AStartThatFailsLooksHigherAndAChannelErrorStops) {
  merit::SearchPlan plan;
  plan.start_db = 3.0;
  // Below 6.0 the point has 100000 errors in 1e7 bits, a rate of 1e-2, so the start at 3.0 fails
  // and the search must climb before it can narrow down.
  const auto higher = merit::find_threshold(plan, [](double db, std::string*) {
    return std::optional(merit::make_point(db, db >= 6.0 ? 0 : 100000, 1e7, true));
  });
  ASSERT_TRUE(higher.threshold_db) << higher.error;
  EXPECT_NEAR(*higher.threshold_db, 6.0, 0.051);

  // The plan still starts at 3.0. Points without lock fail even with no errors, so the search must
  // give up at this ceiling instead of climbing on.
  plan.highest_db = 10;
  const auto never = merit::find_threshold(plan, [](double db, std::string*) {
    return std::optional(merit::make_point(db, 0, 1e7, false));
  });
  EXPECT_FALSE(never.threshold_db);
  EXPECT_NE(never.error.find("no Es/N0"), std::string::npos) << never.error;

  int calls = 0;
  const auto broken = merit::find_threshold(plan, [&](double, std::string* why) -> std::optional<merit::BerPoint> {
    // The first two points pass, yet the failure at the third leaves no threshold: a search cut
    // short must not report its best point so far. The channel's text comes back unchanged, and
    // the count of calls shows that nothing was measured afterwards.
    if (++calls == 3) {
      *why = "channel tcp:x:1: no answer";
      return std::nullopt;
    }
    return merit::make_point(0, 0, 1e7, true);
  });
  EXPECT_FALSE(broken.threshold_db);
  EXPECT_EQ(broken.error, "channel tcp:x:1: no answer");
  EXPECT_EQ(calls, 3);
}

}  // namespace
