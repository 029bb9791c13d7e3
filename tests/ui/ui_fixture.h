// A blank screen, a virtual clock and keys typed by the test.
#pragma once
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/runtime/clock.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "support/screen.h"

namespace uitest {

// Thrown when the code under test asks for a key the test did not type:
// the way out of loops that have no other exit.
struct OutOfKeys : std::runtime_error {
  OutOfKeys() : std::runtime_error("out of keys") {}
};

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_clock(platform::ClockKind::Virtual);
    int driver = 0, mode = 0;
    initgraph(&driver, &mode, "");
    setbkcolor(0);
    cleardevice();
    settextstyle(0, 0, 0);
    platform::set_starved_handler([] { throw OutOfKeys(); });
  }
  // Raw key bytes; std::string so that 0 bytes of extended keys survive.
  static void type(const std::string& bytes) { platform::push_keys_for_test(bytes); }
};

inline const std::string kUp("\0H", 2), kDown("\0P", 2), kLeft("\0K", 2), kRight("\0M", 2), kF1("\0;", 2),
    kF7("\0A", 2);
inline const std::string kEnter = "\r", kEsc = "\x1b", kBackspace = "\b";

}  // namespace uitest
