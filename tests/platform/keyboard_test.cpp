/*
 * Checks the keyboard's byte queue and how it works with the clock. Bytes arrive either directly
 * through push_keys_for_test or from an attached KeySource, which is polled and offers a byte once
 * its time has come. With the virtual clock, a blocking read jumps to the next due time instead of
 * sleeping.
 */
#include "platform/screen/keyboard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/runtime/clock.h"

namespace {

using std::string_literals::operator""s;

TEST(Keyboard, ArrowKeyReadsAsZeroThenItsScanCode) {
  // The s suffix keeps the leading zero byte, at which a plain C string would end. 'H' is 72.
  platform::push_keys_for_test("\0H"s);
  EXPECT_EQ(platform::key_read(), 0);
  EXPECT_EQ(platform::key_read(), 72);
}

TEST(Keyboard, PendingTestNeverConsumes) {
  EXPECT_EQ(platform::key_pending(), 0);
  platform::push_keys_for_test("\r");
  EXPECT_NE(platform::key_pending(), 0);
  EXPECT_NE(platform::key_pending(), 0);
  EXPECT_EQ(platform::key_read(), 13);
  EXPECT_EQ(platform::key_pending(), 0);
}

TEST(Keyboard, BytesAboveAsciiComeBackUnsigned) {
  // Where char is signed, 0xff would come back as -1 without a conversion.
  platform::push_keys_for_test("\xff\x80");
  EXPECT_EQ(platform::key_read(), 0xFF);
  EXPECT_EQ(platform::key_read(), 0x80);
}

TEST(Keyboard, ReadThatCanNeverBeAnsweredCallsTheStarvedHandler) {
  // The queue is empty and no source is attached, so the handler throws to get out of a read that
  // would never return.
  platform::set_starved_handler([] { throw std::runtime_error("starved"); });
  EXPECT_THROW(platform::key_read(), std::runtime_error);
}

// A source that offers one byte at a given clock time.
class TimedSource : public platform::KeySource {
 public:
  explicit TimedSource(uint64_t at_us) : at_(at_us) {}
  void poll() override {
    if (!offered_ && platform::now_us() >= at_) {
      offered_ = true;
      // Passing `this` ties the byte to its source, which is how key_taken gets called when the
      // byte is read.
      platform::offer_key('t', this);
    }
  }
  // After the offer there is nothing more to wait for, and kNever keeps the clock from being moved
  // for this source.
  uint64_t next_due_us() const override { return offered_ ? platform::kNever : at_; }
  void key_taken() override { ++taken_; }
  int taken() const { return taken_; }

 private:
  uint64_t at_;
  bool offered_ = false;
  int taken_ = 0;
};

TEST(Keyboard, BlockingReadJumpsTheVirtualClockToTheNextDueSource) {
  platform::reset_clock(platform::ClockKind::Virtual);
  TimedSource source(2'500'000);
  platform::attach_key_source(&source);
  EXPECT_EQ(platform::key_read(), 't');
  EXPECT_EQ(platform::now_us(), 2'500'000u);
  EXPECT_EQ(source.taken(), 1);
  // The source is a local object, so it has to be detached before it goes out of scope.
  platform::detach_key_source(&source);
}

TEST(Keyboard, WaitGivesSourcesTheirTurnAtTheirTime) {
  platform::reset_clock(platform::ClockKind::Virtual);
  TimedSource source(40'000);
  platform::attach_key_source(&source);
  platform::wait_ms(100);
  EXPECT_EQ(platform::now_us(), 100'000u);
  EXPECT_NE(platform::key_pending(), 0);
  platform::detach_key_source(&source);
  // A detached source is not told about its bytes any more.
  EXPECT_EQ(platform::key_read(), 't');
  EXPECT_EQ(source.taken(), 0);
}

}  // namespace
