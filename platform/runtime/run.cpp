/*
 * Keeps clean-ups on one process-wide list that run_cleanups empties, so a second call runs
 * nothing twice.
 */
#include "platform/runtime/run.h"

#include "platform/files/output.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {
std::vector<std::function<void()>>& cleanups() {
  static std::vector<std::function<void()>> list;
  return list;
}
}  // namespace

void at_end_of_run(std::function<void()> cleanup) { cleanups().push_back(std::move(cleanup)); }

void run_cleanups() {
  auto& list = cleanups();
  while (!list.empty()) {
    // Taken off the list before the call, so a clean-up that calls end_run is not started again.
    auto f = std::move(list.back());
    list.pop_back();
    f();
  }
}

void end_run(int status) {
  run_cleanups();
  std::fflush(stdout);
  std::exit(exit_status(status));
}

}  // namespace platform
