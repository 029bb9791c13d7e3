// Availability from the passes: locked time, outages, errored and severely
// errored seconds, against sequences worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "merit/availability.h"

namespace {

TEST(Availability, LockedTimeAndOutagesFollowThePasses) {
  merit::Availability a;
  // Passes every 0.1 s for 3 s; lock lost from 1.05 to 1.45 (passes at
  // 1.1 .. 1.4 unlocked) and again at 2.5 alone.
  for (int i = 0; i <= 30; ++i) {
    const double t = 10.0 + i * 0.1;
    const bool locked = !((i >= 11 && i <= 14) || i == 25);
    a.pass(t, locked, 2e-4, NAN);
  }
  EXPECT_NEAR(a.measured_s(), 3.0, 1e-9);
  EXPECT_NEAR(a.locked_s(), 2.5, 1e-9) << "each gap belongs to the later pass";
  EXPECT_EQ(a.outages(), 2);
  EXPECT_NEAR(a.outage_total_s(), 0.5, 1e-9);
  EXPECT_NEAR(a.outage_longest_s(), 0.4, 1e-9);
  // Seconds from the first pass: [0,1) clean, [1,2) and [2,3) each with a
  // loss, [3] the last pass alone (clean).
  EXPECT_EQ(a.errored_seconds(), 2);
  EXPECT_EQ(a.severely_errored_seconds(), 0) << "some lock and a BER under 1e-3 in each";
  EXPECT_EQ(a.json(),
            "{\"locked_ratio\": 0.8333333333333334, \"outages\": {\"count\": 2, \"total_s\": 0.5, "
            "\"longest_s\": 0.40000000000000036}, \"errored_seconds\": 2, \"severely_errored_seconds\": 0}");
}

TEST(Availability, BlocksMakeErroredSecondsAndAHighBerOrNoLockSevereOnes) {
  struct Pass {
    double t;
    bool locked;
    double ber, uncor;
  };
  const Pass passes[] = {
      {0.0, true, 5e-4, 0},  {0.5, true, 5e-4, 1},   // second 0: a block: errored, BER fine
      {1.0, true, 2e-3, 0},  {1.5, true, 1e-3, 0},   // second 1: mean 1.5e-3: severe, no block, locked: not errored
      {2.0, false, NAN, NAN}, {2.9, false, NAN, NAN},  // second 2: never locked: errored and severe
      {3.2, true, 1e-4, NAN},                        // second 3: clean
  };
  merit::Availability a;
  a.set_ber_after_decoder(true);
  for (const auto& p : passes) a.pass(p.t, p.locked, p.ber, p.uncor);
  EXPECT_EQ(a.errored_seconds(), 2);
  EXPECT_EQ(a.severely_errored_seconds(), 2);
  EXPECT_EQ(a.outages(), 1);
  EXPECT_NEAR(a.outage_total_s(), 1.4, 1e-9);
  EXPECT_NEAR(a.locked_s(), 1.8, 1e-9);
}

TEST(Availability, NoPassesIsNull) {
  merit::Availability a;
  EXPECT_EQ(a.json(), "null");
  EXPECT_EQ(a.errored_seconds(), 0);
}

}  // namespace

TEST(Availability, OnlyAPostViterbiBerMakesALockedSecondSevere) {
  for (bool after : {false, true}) {
    merit::Availability a;
    a.set_ber_after_decoder(after);
    a.pass(0.0, true, 2.4e-3, NAN);  // the channel's BER before the decoder on a sound link
    a.pass(0.5, true, 2.4e-3, NAN);
    EXPECT_EQ(a.severely_errored_seconds(), after ? 1 : 0) << after;
    EXPECT_EQ(a.errored_seconds(), 0);
  }
}
