// The counters behind the page, from the passes and the caution lines.
#include <gtest/gtest.h>

#include <vector>

#include "globals/data_out.h"
#include "metrics/collector.h"

namespace {

using reading::Reading;

// One pass as the run tells it, its frame-sync change by the run's rule.
reading::Pass told(const Reading& r, reading::SyncRule& rule) { return {r, rule.pass(r.fsync)}; }

reading::Pass told(const Reading& r) {
  reading::SyncRule rule;
  return told(r, rule);
}

// The one rule for a lost lock: the log's sync-lost rows, the summary's
// lock_losses and this counter all count the same passes.
TEST(MetricsCollector, LockLossIsFrameSyncGoingFromLockToNoLock) {
  struct Case {
    std::vector<int> frames;  // fsync of each pass; -1 a placeholder
    uint64_t losses;
  };
  const std::vector<Case> cases{
      {{}, 0},
      {{0, 0, 0}, 0},             // never locked: nothing lost
      {{1, 1, 0, 0, 1, 0}, 2},
      {{1, -1, -1, 0}, 1},        // a failure in between does not hide the loss
      {{1, -1, 1, 1}, 1},         // a placeholder after lock (a failure) is one
      {{1, 0, 1, -1, 0, 1}, 2},
      {{0, 1}, 0},
  };
  for (const auto& c : cases) {
    metrics::Collector m;
    reading::SyncRule rule;
    for (int f : c.frames) {
      Reading r;
      r.fsync = f;
      m.pass(told(r, rule));
    }
    EXPECT_EQ(m.counters().lock_losses, c.losses);
    EXPECT_EQ(m.counters().passes, c.frames.size());
  }
}

TEST(MetricsCollector, UncorrectableBlocksSumOnlyWhereCounted) {
  metrics::Collector m;
  m.pass(told(Reading{}));  // the bit-error display: no block counted
  EXPECT_FALSE(m.counters().uncorrectable_blocks.has_value());
  for (double n : {0.0, 3.0, reading::kEmpty, 7.0}) {
    Reading r;
    r.uncor = n;
    m.pass(told(r));
  }
  EXPECT_EQ(m.counters().uncorrectable_blocks, 10u);
  m.pass(told(Reading{}));  // back to the bit-error display: the count stays
  EXPECT_EQ(m.counters().uncorrectable_blocks, 10u);
}

TEST(MetricsCollector, CautionLinesCountFailuresAndHoldUpDown) {
  using data_out::Caution;
  metrics::Collector m;
  EXPECT_TRUE(m.up());
  auto tell = [&](Caution c, bool shown) { m.event(data_out::caution_text(c, shown)); };
  tell(Caution::Demod, true);
  EXPECT_FALSE(m.up());
  tell(Caution::Bus, true);
  tell(Caution::Demod, false);
  EXPECT_FALSE(m.up());  // the bus line still stands
  tell(Caution::Bus, false);
  EXPECT_TRUE(m.up());
  tell(Caution::Tuner, true);
  tell(Caution::Unlock, true);  // the synthesizer not locking is the tuner's
  tell(Caution::Tuner, false);
  tell(Caution::Unlock, false);
  tell(Caution::Demod, true);
  tell(Caution::Demod, true);  // told again while it stands: the same failure
  m.event("tune 1500.000");
  m.event("hard-reset");
  EXPECT_FALSE(m.up());
  const auto& f = m.counters().device_failures;
  EXPECT_EQ(f[static_cast<std::size_t>(metrics::Device::Demod)], 2u);
  EXPECT_EQ(f[static_cast<std::size_t>(metrics::Device::Tuner)], 2u);
  EXPECT_EQ(f[static_cast<std::size_t>(metrics::Device::Bus)], 1u);
}

}  // namespace
