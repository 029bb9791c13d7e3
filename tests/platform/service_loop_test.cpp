#include "platform/runtime/service_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "platform/runtime/clock.h"
#include "platform/screen/keyboard.h"
#include "platform/runtime/run.h"

namespace {

// A service watching the read end of a pipe; each turn that finds it ready
// reads one byte and calls `on_byte`.
class PipeService final : public platform::Service {
 public:
  explicit PipeService(bool reentrant = false) : reentrant_(reentrant) {
    EXPECT_EQ(pipe(fds_), 0);
    platform::add_service(this);
    platform::hook_waits();  // as a window or a key script would
  }
  ~PipeService() override {
    platform::remove_service(this);
    close(fds_[0]);
    close(fds_[1]);
  }
  void send(char c) { ASSERT_EQ(write(fds_[1], &c, 1), 1); }
  void watch(std::vector<pollfd>& fds) override { fds.push_back({fds_[0], POLLIN, 0}); }
  void serve(const pollfd* fds, std::size_t count) override {
    ASSERT_EQ(count, 1u);
    if (!(fds[0].revents & POLLIN)) return;
    char c = 0;
    ASSERT_EQ(read(fds_[0], &c, 1), 1);
    bytes += c;
    rest_seen += platform::at_rest() ? 'r' : '-';
    if (on_byte) on_byte(c);
  }
  bool reentrant() const override { return reentrant_; }
  std::string bytes, rest_seen;
  std::function<void(char)> on_byte;

 private:
  bool reentrant_;
  int fds_[2]{};
};

TEST(ServiceLoop, ReadyInputIsServedAtAKeyPollAndAtAWaitButOnlyThePollIsAtRest) {
  platform::reset_clock(platform::ClockKind::Real);
  PipeService s;
  s.send('a');
  EXPECT_EQ(platform::key_pending(), 0);
  EXPECT_EQ(s.bytes, "a");
  s.send('b');
  platform::wait_ms(1);
  EXPECT_EQ(s.bytes, "ab");
  EXPECT_EQ(s.rest_seen, "r-");
}

TEST(ServiceLoop, AWaitIsWokenByInputAndStillLastsItsLength) {
  platform::reset_clock(platform::ClockKind::Real);
  PipeService s;
  // Input ready during a wait is served inside it; the wait still lasts its length.
  s.send('x');
  const uint64_t start = platform::now_us();
  platform::wait_ms(30);
  EXPECT_GE(platform::now_us() - start, 30000u);
  EXPECT_EQ(s.bytes, "x");
}

TEST(ServiceLoop, AServiceThatWaitsIsNotReEntered) {
  platform::reset_clock(platform::ClockKind::Real);
  PipeService s;
  int depth = 0, deepest = 0;
  s.on_byte = [&](char) {
    ++depth;
    deepest = std::max(deepest, depth);
    s.send('n');            // ready again while its own work waits
    platform::wait_ms(5);   // the turns inside this wait must skip it
    --depth;
  };
  s.send('f');
  platform::key_pending();
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(s.bytes, "f");
}

// A long piece of work (a sweep in a service's turn) holds up no one: the
// turns inside its waits serve the other services, and the working one if it
// can be re-entered, never at rest; deeper waits only wait.
TEST(ServiceLoop, TheOthersAreServedInsideAServiceWaitNotAtRest) {
  platform::reset_clock(platform::ClockKind::Real);
  PipeService worker(true), other;
  int depth = 0, deepest = 0;
  worker.on_byte = [&](char c) {
    ++depth;
    deepest = std::max(deepest, depth);
    if (c == 'w') {
      worker.send('i');  // served inside the wait below
      other.send('o');
      while (other.bytes.empty() || worker.bytes.size() < 2) platform::wait_ms(1);
    } else {
      platform::wait_ms(1);  // nested deeper: no turn
    }
    --depth;
  };
  other.on_byte = [&](char) { worker.send('x'); };  // not for the nested-deeper turns
  worker.send('w');
  platform::key_pending();
  EXPECT_EQ(deepest, 2);
  EXPECT_EQ(worker.bytes.substr(0, 2), "wi");
  EXPECT_EQ(worker.rest_seen.substr(0, 2), "r-");
  EXPECT_EQ(other.bytes, "o");
  EXPECT_EQ(other.rest_seen, "-");
}

TEST(ServiceLoop, AKeyReadWaitsOnTheServicesUntilOneOffersAKey) {
  platform::reset_clock(platform::ClockKind::Real);
  PipeService s;
  s.on_byte = [](char c) { platform::offer_key(static_cast<uint8_t>(c)); };
  s.send('k');
  EXPECT_EQ(platform::key_read(), 'k');
}

TEST(ServiceLoopDeathTest, SigtermEndsTheRunWithStatusZeroAndItsCleanUps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::reset_clock(platform::ClockKind::Real);
        platform::end_run_on_signals();
        platform::run_unattended();
        platform::at_end_of_run([] { std::fputs("cleaned up\n", stderr); });
        EXPECT_EQ(platform::key_read(), ' ');  // the first read answers itself
        std::raise(SIGTERM);
        platform::key_read();  // waits for ever but for the signal
        std::fputs("read returned\n", stderr);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(0), "cleaned up");
}

}  // namespace
