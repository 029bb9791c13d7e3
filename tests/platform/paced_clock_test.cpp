// Bus delays where no wire is timed (the simulated module) are owed and slept
// in slices: the clock must read as if they had been spun, never go back when
// a debt is slept, and only a port without a wire may pace them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/ports/port.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/waits.h"

namespace {

using platform::clock_detail::state;

class PacedDelays : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_clock(platform::ClockKind::Real);
    platform::pace_bus_delays(true);
  }
  void TearDown() override { platform::pace_bus_delays(false); }
};

TEST_F(PacedDelays, ReadAsSpunDelaysAndNeverGoBack) {
  uint64_t last = platform::now_us();
  bool owed_once = false;
  // 3..99 µs delays, 25 ms in all: several slices are slept on the way.
  for (int i = 0; i < 500; ++i) {
    const int passes = 30 + (i * 37) % 970;
    platform::bus_delay(passes);
    owed_once = owed_once || state.owed_ns > 0;
    const uint64_t now = platform::now_us();
    ASSERT_GE(now, last + static_cast<uint64_t>(passes) / 10) << "delay " << i;
    ASSERT_LT(state.owed_ns, platform::kPaceSliceNs) << "a full slice is slept at once";
    last = now;
  }
  EXPECT_TRUE(owed_once) << "the delays were spun, not owed";
  const uint64_t target = platform::now_us() + 2000;
  platform::advance_to(target);
  EXPECT_EQ(state.owed_ns, 0u);
  EXPECT_GE(platform::now_us(), target);
}

TEST_F(PacedDelays, StoppingPacingSleepsWhatIsOwed) {
  platform::bus_delay(3000);  // 300 µs
  ASSERT_GT(state.owed_ns, 0u);
  const uint64_t reading = platform::now_us();
  platform::pace_bus_delays(false);
  EXPECT_EQ(state.owed_ns, 0u);
  EXPECT_GE(platform::now_us(), reading);
  platform::bus_delay(10);
  EXPECT_EQ(state.owed_ns, 0u) << "unpaced delays are spun";
}

struct Backend : platform::PortBackend {
  explicit Backend(bool timed) : timed(timed) {}
  void out(unsigned, uint8_t) override {}
  uint8_t in(unsigned) override { return 0; }
  uint16_t bios_lpt(int) override { return 0; }
  bool wire_timed() const override { return timed; }
  bool timed;
};

TEST(PacedDelaysPort, OnlyAPortWithoutAWirePacesItsDelays) {
  platform::reset_clock(platform::ClockKind::Real);
  platform::set_port_backend(std::make_unique<Backend>(false));
  EXPECT_TRUE(state.paced);
  platform::set_port_backend(std::make_unique<Backend>(true));
  EXPECT_FALSE(state.paced);
  platform::set_port_backend(std::make_unique<Backend>(false));
  platform::set_port_backend(nullptr);
  EXPECT_FALSE(state.paced);
}

// The diagnosis's screen pauses, skipped for tests on the simulated module:
// the clock reads as after them at once, the calendar stays with the wall
// clock, and without the setting a pause is sat through.
TEST(SkippedPauses, TheClockJumpsOverThemAndTheCalendarDoesNot) {
  using steady = std::chrono::steady_clock;
  platform::reset_clock(platform::ClockKind::Real, 1000);
  const auto sat = steady::now();
  platform::pause_ms(30);
  EXPECT_GE(steady::now() - sat, std::chrono::milliseconds(30)) << "a pause by default is a wait";

  platform::skip_pauses(true);
  const uint64_t before = platform::now_us();
  const long calendar = platform::calendar_seconds();
  const uint64_t watch_before = platform::stopwatch_ns();
  platform::pause_ms(5000);
  const uint64_t after = platform::now_us();
  EXPECT_GE(after, before + 5000000);
  EXPECT_LT(platform::calendar_seconds(), calendar + 5) << "the calendar moved with the jump";
  // The stopwatch leaves out the time the process was preempted (a loaded
  // machine takes milliseconds of it), so only its step is compared.
  EXPECT_GE(platform::stopwatch_ns() - watch_before, 4900000000u) << "the stopwatch did not see the jump";
  platform::wait_ms(2);  // an ordinary wait after a jump is still a wait
  EXPECT_GE(platform::now_us(), after + 2000);

  platform::reset_clock(platform::ClockKind::Virtual, 0);
  platform::pause_ms(40);  // the virtual clock waits as always
  EXPECT_EQ(platform::now_us(), 40000u);
  platform::skip_pauses(false);
}

// A reset starts the real clock again from zero, whenever the clock was first used.
TEST(RealClock, AResetStartsItFromZero) {
  platform::reset_clock(platform::ClockKind::Real);
  platform::wait_ms(200);
  ASSERT_GE(platform::now_us(), 200000u);
  platform::reset_clock(platform::ClockKind::Real);
  EXPECT_LT(platform::now_us(), 100000u);
  EXPECT_LT(platform::stopwatch_ns(), 100000000u);
}

}  // namespace
