// The quick calibration against the bisection it stands in for, on the
// simulated module, and the clock phases its passes put on the wire.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "i2c/calibration.h"
#include "i2c/iic.h"
#include "i2c/lpt.h"
#include "platform/runtime/clock.h"
#include "platform/ports/port.h"
#include "sim/module.h"
#include "sim/slave.h"

namespace {

// The simulated module behind a port that times every SCL level change the
// master writes: phases under 4.7 us low or 4.0 us high are counted.
class TimedPort : public platform::PortBackend {
 public:
  TimedPort()
      : module_(sim::ModuleOptions{}, sim::make_sp5659(), sim::make_signal(sim::default_transponders(), 1)) {}
  void out(unsigned addr, uint8_t value) override {
    if (addr == 0x37A) scl((value & 0x08) != 0);
    module_.out(addr, value);
  }
  uint8_t in(unsigned addr) override { return module_.in(addr); }
  uint16_t bios_lpt(int index) override { return module_.bios_lpt(index); }

  long phases = 0, short_low = 0, short_high = 0;

 private:
  static uint64_t stamp_ns() {
    if (platform::clock_kind() == platform::ClockKind::Virtual) return platform::stopwatch_ns();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void scl(bool level) {
    const uint64_t now = stamp_ns();
    if (seen_ && level == level_) return;
    if (seen_) {
      ++phases;
      if (level_ && now - since_ < 4000) ++short_high;
      if (!level_ && now - since_ < 4700) ++short_low;
    }
    seen_ = true;
    level_ = level;
    since_ = now;
  }
  sim::Module module_;
  bool seen_ = false, level_ = false;
  uint64_t since_ = 0;
};

TimedPort& install(platform::ClockKind clock) {
  platform::reset_clock(clock);
  auto port = std::make_unique<TimedPort>();
  auto& ref = *port;
  platform::set_port_backend(std::move(port));
  port_ini();
  EXPECT_EQ(interf_chk(), 0);
  return ref;
}

class QuickCalibration : public ::testing::TestWithParam<platform::ClockKind> {};

// On the real clock both searches time a shared, loaded machine: the
// bisection itself ends anywhere in its 3 % window, two steps apart from one
// run to the next. So it runs before and after the quick one, which must land
// within one of what the two span (or on its floor, where they are under it);
// one try in three that agrees settles it, a wrong line fit misses in all three.
// The tool's target, 4900 bytes in 0.5 s, at half the length: the same time a
// byte, so the same delay, with the real clock's bisections half as long.
constexpr double kHalfTarget = 0.25;
constexpr long kHalfBytes = 2450;

TEST_P(QuickCalibration, LandsWithinOneOfTheBisectionWithEveryPhaseInTheStandard) {
  auto& port = install(GetParam());
  const int attempts = GetParam() == platform::ClockKind::Virtual ? 1 : 3;
  std::string pairs;
  bool agreed = false;
  for (int a = 0; a < attempts && !agreed; ++a) {
    delay_const = 0;
    const int before = timing(kHalfTarget, kHalfBytes);
    port.phases = port.short_low = port.short_high = 0;
    delay_const = 0;
    const int quick = quick_timing(kHalfTarget, kHalfBytes);
    EXPECT_EQ(quick, delay_const);
    EXPECT_GT(port.phases, 1000) << "the passes clock the bus";
    EXPECT_EQ(port.short_low, 0);
    EXPECT_EQ(port.short_high, 0);

    port.phases = port.short_low = port.short_high = 0;
    delay_const = 0;
    const int bisected = timing(kHalfTarget, kHalfBytes);
    // A port fast enough for the target has high phases under 4 us at delay 0.
    if (bisected >= 0) {
      EXPECT_GT(port.short_high, 0) << "the bisection's pass at delay 0 is out of the standard: the count sees it";
    }
    // A port too slow for the target even at full speed (a sanitized build):
    // both fail, or the quick one is left at its floor.
    const int lo = std::min(before, bisected), hi = std::max(before, bisected);
    agreed = lo < 0 ? quick < 0 || quick == kMinDelayConst
                    : quick >= std::max(lo, kMinDelayConst) - 1 && quick <= std::max(hi, kMinDelayConst) + 1;
    pairs += " " + std::to_string(before) + "/" + std::to_string(quick) + "/" + std::to_string(bisected);
  }
  EXPECT_TRUE(agreed) << "bisection/quick/bisection:" << pairs;
}

INSTANTIATE_TEST_SUITE_P(Clocks, QuickCalibration,
                         ::testing::Values(platform::ClockKind::Virtual, platform::ClockKind::Real),
                         [](const auto& info) {
                           return info.param == platform::ClockKind::Virtual ? "Virtual" : "Real";
                         });

// On the virtual clock every access costs 1 us, so each target below puts the
// window's delay at a known place: a byte takes 30 us + 1.8 us per delay step.
TEST(QuickCalibration, TargetsOutsideTheRangeAndBelowTheMinimum) {
  const struct {
    const char* what;
    double tx_time;  // for 4900 bytes
    int result;
    int left;  // delay_const afterwards
  } cases[] = {
      {"a target the bisection meets at delay 20 gets the standard's minimum", 4900 * 66e-6, kMinDelayConst,
       kMinDelayConst},
      {"faster than the port can go: a fault, the minimum delay left", 0.01, -1, kMinDelayConst},
      {"slower than delay 255 gives: a fault, the longest delay left", 10.0, -1, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install(platform::ClockKind::Virtual);
    delay_const = 0;
    EXPECT_EQ(quick_timing(c.tx_time, 4900), c.result);
    EXPECT_EQ(delay_const, c.left);
  }
}

TEST(QuickCalibration, CostsAFewShortPasses) {
  install(platform::ClockKind::Virtual);
  delay_const = 0;
  const uint64_t t0 = platform::now_us();
  quick_timing(0.5, 4900);
  const uint64_t quick_us = platform::now_us() - t0;
  delay_const = 0;
  const uint64_t t1 = platform::now_us();
  timing(0.5, 4900);
  const uint64_t bisection_us = platform::now_us() - t1;
  EXPECT_LT(quick_us, 30000u) << "a few dozen bytes at two delays";
  EXPECT_LT(quick_us * 10, bisection_us);
}

}  // namespace
