// Work fitted into a wait the program makes anyway (the bus calibration in the
// tuning's lock-up wait): it must run once, as the first long enough wait
// begins, and leave that wait's end where it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/runtime/clock.h"

namespace {

// Work that takes `ms` of clock time and notes when it began.
struct TimedWork {
  int ms;
  std::vector<uint64_t>* began;
  void operator()() const {
    began->push_back(platform::now_us());
    platform::advance_to(platform::now_us() + static_cast<uint64_t>(ms) * 1000);
  }
};

class WorkInNextWait : public ::testing::Test {
 protected:
  void SetUp() override { platform::reset_clock(platform::ClockKind::Virtual); }
  void TearDown() override { platform::set_wait_hook(nullptr); }
  std::vector<uint64_t> began_;
};

TEST_F(WorkInNextWait, RunsOnceAtTheStartOfTheFirstLongEnoughWaitWhichEndsOnTime) {
  uint64_t hook_until = 0;
  platform::set_wait_hook([&](uint64_t until) { hook_until = until; });
  {
    platform::WorkInNextWait work(50, TimedWork{20, &began_});
    platform::wait_ms(1);  // too short: the reset's waits
    EXPECT_TRUE(began_.empty());
    EXPECT_EQ(platform::now_us(), 1000u);
    platform::wait_ms(200);
    ASSERT_EQ(began_.size(), 1u);
    EXPECT_EQ(began_[0], 1000u);
    EXPECT_EQ(hook_until, 201000u) << "the events due in the wait see its own end";
    EXPECT_EQ(platform::now_us(), 201000u) << "the work's 20 ms are inside the wait, not added to it";
    platform::wait_ms(200);
  }
  EXPECT_EQ(began_.size(), 1u) << "once only, and not again when the scope ends";
  EXPECT_EQ(platform::now_us(), 401000u);
}

TEST_F(WorkInNextWait, WorkLongerThanItsWaitEndsItLate) {
  platform::WorkInNextWait work(50, TimedWork{80, &began_});
  platform::wait_ms(60);
  ASSERT_EQ(began_.size(), 1u);
  EXPECT_EQ(platform::now_us(), 80000u);
}

TEST_F(WorkInNextWait, RunsWhenTheScopeEndsIfNoWaitCame) {
  {
    platform::WorkInNextWait work(50, TimedWork{5, &began_});
    platform::wait_ms(10);
    EXPECT_TRUE(began_.empty());
  }
  ASSERT_EQ(began_.size(), 1u);
  EXPECT_EQ(began_[0], 10000u);
  platform::wait_ms(100);
  EXPECT_EQ(began_.size(), 1u) << "nothing left behind for a later wait";
}

}  // namespace
