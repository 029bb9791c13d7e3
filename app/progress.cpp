#include "app/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace app {
namespace {

bool enabled = false;
bool on_screen = false;
std::chrono::steady_clock::time_point last{};

}  // namespace

void start_progress(bool quiet) { enabled = !quiet && isatty(STDERR_FILENO) == 1; }

bool progress_shown() { return enabled; }

void progress(const std::string& text) {
  if (!enabled) return;
  const auto t = std::chrono::steady_clock::now();
  // Real time, not the run's clock: the virtual clock runs far ahead of it.
  if (on_screen && t - last < std::chrono::milliseconds(100)) return;
  last = t;
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
  on_screen = true;
}

void clear_progress() {
  if (!on_screen) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  on_screen = false;
}

}  // namespace app
