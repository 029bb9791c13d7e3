#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ui/box.h"
#include "ui/panel.h"
#include "ui_fixture.h"

namespace {

// The address-space limit that makes a large allocation fail cannot be used
// under the address sanitizer, which reserves far more for itself.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCanLimitMemory = false;
#else
constexpr bool kCanLimitMemory = true;
#endif

void limit_memory() {
  rlimit r{};
  r.rlim_cur = r.rlim_max = 512ull << 20;
  setrlimit(RLIMIT_AS, &r);
  dup2(STDERR_FILENO, STDOUT_FILENO);  // the message goes to standard output
}

TEST(OutOfMemory, WidgetsSayUnableToAllocateMemoryAndExitWithStatus1) {
  if (!kCanLimitMemory) GTEST_SKIP() << "address sanitizer build";
  // About 900 MB of cell names; about 900 MB of log lines.
  EXPECT_EXIT(
      {
        limit_memory();
        panel p(30000, 30000, 1, 0, 0, 0);
      },
      ::testing::ExitedWithCode(1), "^Unable to allocate memory\n$");
  EXPECT_EXIT(
      {
        limit_memory();
        box b(0, 0, 10, 30000, 30000, 0);
      },
      ::testing::ExitedWithCode(1), "^Unable to allocate memory\n$");
}

}  // namespace
